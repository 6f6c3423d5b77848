// The plan of diff and apply: matching files to the server's objects,
// comparing them, refusing what cannot be applied, and showing a change.
#include "cmd/apply/plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "cmd/apply/render.h"
#include "formats/json.h"

namespace zelvan::cmd::apply {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Parses JSON with exact numbers. On a failure it records a non-fatal expectation and returns a
// default Value so the test keeps running.
formats::Value json(std::string_view text) {
  auto v = formats::parseJson(text, formats::JsonNumbers::Exact);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : formats::Value();
}

// Numbers compare by value across integer and float spellings, not by text. A server "<REDACTED>"
// matches any file value of any type, but only if the file has that member, and a stub on the file
// side matches nothing. A file "<unset $NAME>", alone or inside a string, matches what the server
// holds there; a bare "<unset>" does not.
TEST(SameValue, ComparesAsJsonValuesWithServerStubsAsWildcards) {
  struct Case {
    std::string server;
    std::string file;
    bool same;
  };
  // The number cases check exactness: a 20-digit integer is not -1, a 19-digit integer equals its
  // exponent spelling, 1e300 is not 1, and the string "1" is not the number 1.
  const std::vector<Case> cases = {
      {R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", true},  // member order
      {R"([1,2])", R"([2,1])", false},                         // item order counts
      {"1", "1.0", true},
      {"1", "1.5", false},
      {"18446744073709551615", "-1", false},
      {"9223372036854775808", "9.223372036854775808e18", true},
      {"1e300", "1", false},
      {R"("1")", "1", false},
      {R"({"a":null})", "{}", false},
      {R"({"password":"<REDACTED>"})", R"({"password":"hunter2"})", true},
      {R"({"password":"<REDACTED>"})", "{}", false},  // a stub still needs its member
      {R"({"password":"hunter2"})", R"({"password":"<REDACTED>"})", false},
      {R"([{"content":"<REDACTED>"}])", R"([{"content":{"nested":true}}])", true},
      // What diff reads for EnvVar of an unset variable, alone or within a text.
      {R"({"host":"db"})", R"({"host":"<unset $DB_HOST>"})", true},
      {R"({"url":"pg://u:pw@db"})", R"({"url":"pg://u:<unset $PW>@db"})", true},
      {R"({"port":1})", R"({"port":"<unset $PORT>"})", true},
      {R"({"host":"db"})", R"({"host":"<unset>"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server + " vs " + c.file);
    // The server value goes first and the file value second. Only the server side's stub acts as a
    // wildcard, so swapping them changes the result.
    EXPECT_EQ(sameValue(json(c.server), json(c.file)), c.same);
  }
}

// Builds a LocalFile from its kind, its path within the tree, and its parsed body.
LocalFile file(Kind kind, std::string path, std::string_view body) { return {kind, std::move(path), json(body)}; }

// A server of each kind, in the clone answers' form.
ServerObjects server() {
  // Each slot, indexed by kindIndex, holds a kind's clone answer keyed by object. Data is keyed by
  // data source name with a connectionKey in each, so "pg customers" and "pg orders" share the
  // connection "pg", and "gone a" is the only source of "gone".
  ServerObjects s;
  s[kindIndex(Kind::Purpose)] = json(R"({"Fraud":{"name":"Fraud","subpurposes":[{"name":"Fraud.A"},{"name":"Fraud.B"}]},
                                          "Old":{"name":"Old"}})");
  s[kindIndex(Kind::Data)] = json(R"({
      "pg customers":{"connectionKey":"pg","connection":{"handler":"PostgreSQL","password":"<REDACTED>","port":5432},
                      "sources":[{"name":"pg customers"}]},
      "pg orders":{"connectionKey":"pg","connection":{"handler":"PostgreSQL","password":"<REDACTED>","port":5432},
                   "sources":[{"name":"pg orders","table":"orders"}]},
      "gone a":{"connectionKey":"gone","connection":{"handler":"PostgreSQL"},"sources":[{"name":"gone a"}]}})");
  // The project's key "p1" differs from its name "P1", so matching has to go by projectKey.
  s[kindIndex(Kind::Project)] = json(R"({"p1":{"name":"P1","projectKey":"p1","purposes":["Fraud.A"]}})");
  // "old policy" has the name "x", so a file can match it only by its policyKey.
  s[kindIndex(Kind::Policy)] = json(R"({"Mask":{"name":"Mask","policyKey":"Mask","type":"data"},
                                         "old policy":{"name":"x","policyKey":"old policy"}})");
  return s;
}

// Files that say what the server holds, each written another way than the
// server answers: subpurposes in another order, data sources by name, a
// secret filled in, a number as a float, a policy keyed by its name only.
std::vector<LocalFile> unchangedFiles() {
  // These eight files match server()'s eight data sources and objects: purposes at indexes 0–1,
  // data at 2–4, the project at 5 and policies at 6–7. The tests below erase by these indexes.
  // data/g.yaml has no sources member, and mask.yaml is matched by its name.
  return {
      file(Kind::Purpose, "purpose/fraud.yaml",
           R"({"name":"Fraud","subpurposes":[{"name":"Fraud.B"},{"name":"Fraud.A"}]})"),
      file(Kind::Purpose, "purpose/old.yaml", R"({"name":"Old"})"),
      file(Kind::Data, "data/c.yaml",
           R"({"connectionKey":"pg","connection":{"handler":"PostgreSQL","password":"hunter2","port":5432.0},
           "sources":["pg customers"]})"),
      file(Kind::Data, "data/o.yaml",
           R"({"connectionKey":"pg","connection":{"handler":"PostgreSQL","password":"hunter2","port":5432},
           "sources":[{"name":"pg orders","table":"orders"}]})"),
      file(Kind::Data, "data/g.yaml", R"({"connectionKey":"gone","connection":{"handler":"PostgreSQL"}})"),
      file(Kind::Project, "project/p1.yaml", R"({"name":"P1","projectKey":"p1","purposes":["Fraud.A"]})"),
      file(Kind::Policy, "policy/mask.yaml", R"({"name":"Mask","type":"data"})"),
      file(Kind::Policy, "policy/old.yaml", R"({"name":"x","policyKey":"old policy"})"),
  };
}

// With prune and matching files, nothing changes and all 2+3+1+2 = 8 count as unchanged; data
// sources are counted one by one, not by connection. The streamed planLine runs only on failure,
// when the plan is not empty, so front() is safe there.
TEST(MakePlan, FilesThatSayWhatTheServerHoldsChangeNothing) {
  auto plan = makePlan(unchangedFiles(), server(), /*prune=*/true);
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  EXPECT_TRUE(plan->empty()) << planLine(plan->changes.front());
  EXPECT_EQ(summaryLine(*plan),
            "0 to create, 0 to update, 0 to delete, 8 unchanged (purposes +0 ~0 -0 =2; data sources +0 ~0 -0 =3; "
            "projects +0 ~0 -0 =1; global policies +0 ~0 -0 =2)");
}

// Erasing from the highest index down keeps the lower indexes valid. Afterwards files[0] is Fraud
// and files[1] is data/c.yaml.
TEST(MakePlan, ChangesInDependencyOrderAndDeletionsOnlyWithPrune) {
  std::vector<LocalFile> files = unchangedFiles();
  files.erase(files.begin() + 7);  // policy "old policy"
  files.erase(files.begin() + 5);  // project p1
  files.erase(files.begin() + 4);  // the connection "gone"
  files.erase(files.begin() + 1);  // purpose Old
  // Fraud loses Fraud.B, which makes it an update.
  files[0].body = json(R"({"name":"Fraud","subpurposes":[{"name":"Fraud.A"}]})");
  // Adding "pg new" under "pg" makes the connection "pg" an update.
  files[1].body = json(R"({"connectionKey":"pg","connection":{"handler":"PostgreSQL","password":"hunter2","port":5432},
                      "sources":["pg customers","pg new"]})");
  // Two creations: a policy keyed "n" and a project P2 keyed only by its name.
  files.push_back(file(Kind::Policy, "policy/new.yaml", R"({"name":"New","policyKey":"n"})"));
  files.push_back(file(Kind::Project, "project/p2.yaml", R"({"name":"P2"})"));

  auto lines = [](const Plan& plan) {
    std::vector<std::string> out;
    for (const Change& c : plan.changes) out.push_back(planLine(c));
    return out;
  };
  // Without prune, the server-only objects (Old, gone, p1, old policy) are left alone. The changes
  // follow the kind order: purpose, data, project, policy.
  auto kept = makePlan(files, server(), /*prune=*/false);
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  EXPECT_THAT(lines(*kept), ::testing::ElementsAre(
                                R"(~ purpose "Fraud" (purpose/fraud.yaml))", R"(~ data source "pg" (data/c.yaml))",
                                R"(+ project "P2" (project/p2.yaml))", R"(+ global policy "n" (policy/new.yaml))"));

  // With prune, deletions come after every save and run in the reverse kind order: policy,
  // project, data, purpose.
  auto pruned = makePlan(files, server(), /*prune=*/true);
  ASSERT_TRUE(pruned.ok()) << pruned.error().message();
  // The connection "pg" stays: files hold it, though none lists all its
  // data sources.
  EXPECT_THAT(lines(*pruned),
              ::testing::ElementsAre(R"(~ purpose "Fraud" (purpose/fraud.yaml))", R"(~ data source "pg" (data/c.yaml))",
                                     R"(+ project "P2" (project/p2.yaml))", R"(+ global policy "n" (policy/new.yaml))",
                                     R"(- global policy "old policy")", R"(- project "p1")", R"(- data source "gone")",
                                     R"(- purpose "Old")"));
  // changes[3] is the policy creation. Its body is compact JSON, and as the next check shows,
  // members come out in key order, with "connection" before "connectionKey", whatever order the
  // file used.
  const Change& created = pruned->changes[3];
  EXPECT_EQ(created.body, R"({"name":"New","policyKey":"n"})") << "the file's JSON is what a save sends";
  // Sent as the files hold them, not in the forms they were compared in
  // (data sources by name; a project keyed by its name).
  EXPECT_EQ(pruned->changes[1].body,
            R"({"connection":{"handler":"PostgreSQL","password":"hunter2","port":5432},"connectionKey":"pg",)"
            R"("sources":["pg customers","pg new"]})");
  EXPECT_EQ(pruned->changes[2].body, R"({"name":"P2"})");
  // A creation has a null before. A deletion's before is the server's object, here purpose Old,
  // the last change.
  EXPECT_TRUE(created.before.isNull());
  EXPECT_EQ(pruned->changes.back().before, json(R"({"name":"Old"})"));
}

// With --prune, a data source that no file holds under a connection key
// that files hold cannot be removed alone: it is listed and counted apart,
// and nothing is planned for it.
TEST(MakePlan, DataSourcesNoFileHoldsUnderAHeldKeyAreLeftOnTheServer) {
  // The shared connection members, spliced into each case's file JSON so every file agrees on the
  // settings of "pg".
  const std::string pg = R"("connectionKey":"pg","connection":{"handler":"PostgreSQL","password":"pw","port":5432})";
  struct Case {
    std::string name;
    std::vector<LocalFile> files;
    bool prune;
    std::vector<std::string> left;  // "key/source"
    std::vector<std::string> lines;
  };
  // left lists "key/source" pairs that are neither deleted nor compared. An empty sources list
  // holds no source, a file without sources holds every source of its key, and a key no file names
  // is deleted whole as a single change.
  const std::vector<Case> cases = {
      {"one of two held",
       {file(Kind::Data, "data/c.yaml", "{" + pg + R"(,"sources":["pg customers"]})")},
       true,
       {"pg/pg orders"},
       {}},
      {"not without --prune",
       {file(Kind::Data, "data/c.yaml", "{" + pg + R"(,"sources":["pg customers"]})")},
       false,
       {},
       {}},
      {"an empty list holds none",
       {file(Kind::Data, "data/c.yaml", "{" + pg + R"(,"sources":[]})")},
       true,
       {"pg/pg customers", "pg/pg orders"},
       {}},
      {"a file without sources holds every one of its key",
       {file(Kind::Data, "data/c.yaml", "{" + pg + R"(,"sources":["pg customers"]})"),
        file(Kind::Data, "data/all.yaml", "{" + pg + "}")},
       true,
       {},
       {}},
      {"a key no file holds is deleted whole",
       {file(Kind::Data, "data/g.yaml", R"({"connectionKey":"gone","connection":{"handler":"PostgreSQL"}})")},
       true,
       {},
       {R"(+ data source "gone" (data/g.yaml))", R"(- data source "pg")"}},
  };
  // Two sources under the one key "pg", so holding only one of them leaves the other stranded.
  ServerObjects dataServer;
  dataServer[kindIndex(Kind::Data)] = json(R"({
      "pg customers":{"connectionKey":"pg","connection":{"handler":"PostgreSQL","password":"<REDACTED>","port":5432},
                      "sources":[{"name":"pg customers"}]},
      "pg orders":{"connectionKey":"pg","connection":{"handler":"PostgreSQL","password":"<REDACTED>","port":5432},
                   "sources":[{"name":"pg orders","table":"orders"}]}})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = makePlan(c.files, dataServer, c.prune);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    std::vector<std::string> left;
    // Each left-over entry carries its connection key and its source name.
    for (const LeftOver& l : plan->leftOnServer) left.push_back(l.connectionKey + "/" + l.source);
    EXPECT_EQ(left, c.left);
    std::vector<std::string> lines;
    for (const Change& change : plan->changes) lines.push_back(planLine(change));
    EXPECT_EQ(lines, c.lines);
  }
  // Re-running the first case: the left-over source is neither a change nor unchanged. The summary
  // shows "1 left on the server" apart from the 1 unchanged source.
  auto plan = makePlan(cases[0].files, dataServer, true);
  ASSERT_TRUE(plan.ok());
  EXPECT_TRUE(plan->empty()) << "nothing to send";
  EXPECT_EQ(leftOverLine(plan->leftOnServer.at(0)),
            R"(! data source "pg orders" of the connection key "pg": left on the server (no file holds it, and the )"
            R"(server removes a connection key's data sources only all at once))");
  EXPECT_EQ(summaryLine(*plan),
            "0 to create, 0 to update, 0 to delete, 1 left on the server, 1 unchanged (purposes +0 ~0 -0 =0; data "
            "sources +0 ~0 -0 =1; projects +0 ~0 -0 =0; global policies +0 ~0 -0 =0)");
}

// Each case is refused with one message before comparing. Two files naming one object collide,
// even when one keys by policyKey "k" and the other by name "k", or across .yaml and .json. So do
// one data source written as a string and as an object, a connection key with differing settings,
// a missing key string, and a non-object body.
TEST(MakePlan, RefusesWhatCannotBeAppliedBeforeComparing) {
  struct Case {
    std::vector<LocalFile> files;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{file(Kind::Policy, "policy/a.yaml", R"({"policyKey":"k","name":"A"})"),
        file(Kind::Policy, "policy/b.yaml", R"({"name":"k"})")},
       R"(policy/a.yaml and policy/b.yaml both hold the global policy "k")"},
      {{file(Kind::Purpose, "purpose/a.yaml", R"({"name":"P"})"),
        file(Kind::Purpose, "purpose/b.json", R"({"name":"P"})")},
       R"(purpose/a.yaml and purpose/b.json both hold the purpose "P")"},
      {{file(Kind::Data, "data/a.yaml", R"({"connectionKey":"pg","connection":{"port":1},"sources":["x"]})"),
        file(Kind::Data, "data/b.yaml", R"({"connectionKey":"pg","connection":{"port":1},"sources":[{"name":"x"}]})")},
       R"(data/a.yaml and data/b.yaml both hold the data source "x" of the connection key "pg")"},
      {{file(Kind::Data, "data/a.yaml", R"({"connectionKey":"pg","connection":{"port":1}})"),
        file(Kind::Data, "data/b.yaml", R"({"connectionKey":"pg","connection":{"port":2}})")},
       R"(data/a.yaml and data/b.yaml hold the connection key "pg" with different settings)"},
      {{file(Kind::Data, "data/a.yaml", R"({"connection":{}})")},
       R"(data/a.yaml: no "connectionKey" string says which data source it holds)"},
      {{file(Kind::Project, "project/a.yaml", R"({"datasources":[]})")},
       R"(project/a.yaml: no "projectKey" or "name" string says which project it holds)"},
      {{file(Kind::Purpose, "purpose/a.yaml", "[1]")}, "purpose/a.yaml: a request file must hold an object, not array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto plan = makePlan(c.files, server(), true);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().message(), c.error);
  }
  // Files that agree on a connection, one with the secret filled in and one
  // with the stub as clone wrote it (unchanged, so not sent), may share it.
  ServerObjects holdsB;
  // The stub in data/b.yaml counts as agreeing with "pw" in data/a.yaml, so the shared connection
  // raises no conflict.
  holdsB[kindIndex(Kind::Data)] =
      json(R"({"b":{"connectionKey":"k","connection":{"password":"<REDACTED>"},"sources":[{"name":"b"}]}})");
  auto shared = makePlan(
      {file(Kind::Data, "data/a.yaml", R"({"connectionKey":"k","connection":{"password":"pw"},"sources":["a"]})"),
       file(Kind::Data, "data/b.yaml",
            R"({"connectionKey":"k","connection":{"password":"<REDACTED>"},"sources":["b"]})")},
      holdsB, false);
  EXPECT_TRUE(shared.ok()) << shared.error().message();
}

// A data source without a name matches nothing on the other side, so
// neither side compares it: a clone read back plans nothing.
// With --push-secrets an object that differs in nothing else is saved when
// its file fills a secret the server stubs; a stub, or an unset variable, is
// no secret to push.
TEST(MakePlan, PushesFilledSecretsOnlyWhenAskedTo) {
  // The server stubs two secrets: the connection password and one user file's content.
  ServerObjects s;
  s[kindIndex(Kind::Data)] = json(R"({"a":{"connectionKey":"pg","connection":{"password":"<REDACTED>","port":1},
                                          "userFiles":[{"name":"k","content":"<REDACTED>"}],"sources":[{"name":"a"}]}})");
  struct Case {
    std::string name;
    std::string password;
    std::string content;
    std::string pushed;  // what --push-secrets does: "saved", "unchanged" or the stub refused
  };
  // pushed names the outcome: "saved" for one secrets-only update, "unchanged" for no change, or a
  // quoted member path whose stub makes makePlan refuse.
  const std::vector<Case> cases = {
      {"both secrets", "hunter2", "a2V5", "saved"},
      {"one secret, the other still a stub", "hunter2", "<REDACTED>", R"("userFiles[0].content")"},
      {"stubs only", "<REDACTED>", "<REDACTED>", "unchanged"},
      {"an unset variable and a stub", "<unset $PW>", "<REDACTED>", "unchanged"},
      {"unset variables only", "<unset $PW>", "<unset $KEY>", "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = R"({"connectionKey":"pg","connection":{"password":")" + c.password +
                             R"(","port":1},"userFiles":[{"name":"k","content":")" + c.content +
                             R"("}],"sources":["a"]})";
    // The fourth argument is the push-secrets flag. When false, filled secrets count as matching
    // the server's stubs, so every case plans nothing.
    auto plain = makePlan({file(Kind::Data, "data/a.yaml", body)}, s, kPruneNone, false);
    ASSERT_TRUE(plain.ok()) << plain.error().message();
    EXPECT_TRUE(plain->empty()) << "without --push-secrets nothing differs";
    auto plan = makePlan({file(Kind::Data, "data/a.yaml", body)}, s, kPruneNone, true);
    // A refusal names the member still holding the stub, since saving would write the stub over
    // the real secret. The refusal comes only when a filled secret sits beside a stub; stubs and
    // unset variables alone leave the object unchanged.
    if (c.pushed.starts_with("\"")) {
      ASSERT_FALSE(plan.ok());
      EXPECT_EQ(plan.error().message(),
                "data/a.yaml: " + c.pushed +
                    " holds the server's stub <REDACTED>, which would overwrite the secret: "
                    "write the secret there as '{{EnvVar \"NAME\"}}' or '{{ReadFile \"path\"}}'");
      continue;
    }
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    const bool saved = c.pushed == "saved";
    // In the saved case there is one change, and the data kind's unchanged count falls from 1 to
    // 0.
    ASSERT_EQ(plan->changes.size(), saved ? 1U : 0U);
    EXPECT_EQ(plan->counts[kindIndex(Kind::Data)].unchanged, saved ? 0U : 1U);
    if (saved) {
      // secretsOnly marks an update sent only because secrets were filled in, and planLine ends
      // with "secrets only".
      EXPECT_TRUE(plan->changes[0].secretsOnly);
      EXPECT_EQ(plan->changes[0].action, Action::Update);
      EXPECT_EQ(planLine(plan->changes[0]), R"(~ data source "pg" (data/a.yaml) secrets only)");
    }
  }
}

// Sources without a string name are dropped on both sides before comparing, so a table-only
// source, a bare number and {"name":3} count for nothing. The third case differs only in the named
// source's table.
TEST(MakePlan, ADataSourceWithoutANameIsComparedOnNeitherSide) {
  struct Case {
    std::string server;  // the data clone answer
    std::string file;
    std::string line;  // of the plan; empty for none
  };
  const std::vector<Case> cases = {
      {R"({"d":{"connectionKey":"c","sources":[{"table":"t"}]}})", R"({"connectionKey":"c","sources":[{"table":"t"}]})",
       ""},
      {R"({"d":{"connectionKey":"c","sources":[{"table":"t"},{"name":"n"}]}})",
       R"({"connectionKey":"c","sources":[{"table":"t"},"n",7,{"name":3}]})", ""},
      {R"({"d":{"connectionKey":"c","sources":[{"name":"n","table":"t"}]}})",
       R"({"connectionKey":"c","sources":[{"table":"t"},{"name":"n","table":"u"}]})",
       "~ data source \"c\" (data/c.yaml)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ServerObjects s;
    s[kindIndex(Kind::Data)] = json(c.server);
    auto plan = makePlan({file(Kind::Data, "data/c.yaml", c.file)}, s, true);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    // An empty plan is written as "" so each case compares a single string.
    EXPECT_EQ(plan->empty() ? "" : planLine(plan->changes.front()), c.line);
    if (!plan->empty()) {
      // The body sent keeps the unnamed source exactly as the file holds it, even though it was
      // left out of the comparison.
      EXPECT_EQ(plan->changes.front().body,
                R"({"connectionKey":"c","sources":[{"table":"t"},{"name":"n","table":"u"}]})")
          << "a save sends the file as it is";
    }
  }
}

// The path of a deletion names the key: an empty one would name the whole
// collection, so it is refused before anything is compared or sent.
TEST(MakePlan, AServerObjectWithAnEmptyKeyIsNeverDeleted) {
  struct Case {
    Kind kind;
    std::string answer;
    std::string error;
  };
  // Each message names the member that keys its kind. The data object's own key "orders" is not
  // empty, but its connectionKey is, and that is what a deletion would use.
  const std::vector<Case> cases = {
      {Kind::Policy, R"({"":{"name":"Mask","policyKey":""}})",
       R"(the server's global policy "Mask" has an empty policyKey: --prune cannot delete it)"},
      {Kind::Project, R"({"":{"projectKey":""}})",
       R"(the server's project "" has an empty projectKey: --prune cannot delete it)"},
      {Kind::Purpose, R"({"":{"name":""}})", R"(the server's purpose "" has an empty name: --prune cannot delete it)"},
      {Kind::Data, R"({"orders":{"connectionKey":"","sources":[{"name":"orders"}]}})",
       R"(the server's data source "orders" has an empty connectionKey: --prune cannot delete it)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ServerObjects s;
    s[kindIndex(c.kind)] = json(c.answer);
    // With no files and prune, every server object would be deleted, so the empty key is found and
    // refused. Without prune nothing is deleted, and the same answer plans nothing.
    auto pruned = makePlan({}, s, /*prune=*/true);
    ASSERT_FALSE(pruned.ok());
    EXPECT_EQ(pruned.error().message(), c.error);
    auto kept = makePlan({}, s, /*prune=*/false);
    ASSERT_TRUE(kept.ok()) << kept.error().message();
    EXPECT_TRUE(kept->empty());
  }
}

// diff and apply add each kind as soon as its files and answer are both in,
// from whichever thread brought the second, in any order: the plan, and the
// order of its problems, are makePlan's all the same.
TEST(Planner, KindsAddedInAnyOrderFromThreadsPlanAsMakePlanDoes) {
  // Runs one thread per kind, each calling addKind with only that kind's files and answer.
  // reversed starts the threads in the opposite order. finish runs only after every thread has
  // joined.
  auto planned = [](std::vector<LocalFile> files, bool reversed) {
    Planner planner(kPruneAll, false);
    const ServerObjects s = server();
    std::vector<std::thread> threads;
    // Every kind in kKinds is added, including kinds whose slot server() never sets; those get the
    // slot's default value and no files.
    std::vector<Kind> kinds(kKinds.begin(), kKinds.end());
    if (reversed) std::reverse(kinds.begin(), kinds.end());
    for (Kind kind : kinds) {
      std::vector<LocalFile> ofKind;
      // files is a by-value copy, so moving each kind's files out leaves the caller's vector
      // untouched.
      for (LocalFile& f : files) {
        if (f.kind == kind) ofKind.push_back(std::move(f));
      }
      // The lambda owns its kind's files, while planner and s are shared by reference, so addKind
      // is called from several threads at once.
      threads.emplace_back([&planner, &s, kind, ofKind = std::move(ofKind)]() mutable {
        planner.addKind(kind, std::move(ofKind), s[kindIndex(kind)]);
      });
    }
    for (std::thread& t : threads) t.join();
    return planner.finish();
  };
  // Trace of the summary below: Fraud loses its subpurposes (~1, with Old =1), the data is
  // unchanged (=3), P2 is added beside p1 (+1, =1), and old policy is deleted while Mask stays
  // (-1, =1). That gives 1+3+1+1 = 6 unchanged.
  std::vector<LocalFile> changed = unchangedFiles();
  changed.erase(changed.begin() + 7);  // policy "old policy": deleted
  changed[0].body = json(R"({"name":"Fraud"})");
  changed.push_back(file(Kind::Project, "project/p2.yaml", R"({"name":"P2"})"));
  auto expected = makePlan(changed, server(), /*prune=*/true);
  ASSERT_TRUE(expected.ok()) << expected.error().message();
  for (bool reversed : {false, true}) {
    auto plan = planned(changed, reversed);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    ASSERT_EQ(plan->changes.size(), expected->changes.size());
    for (size_t i = 0; i < plan->changes.size(); ++i) {
      EXPECT_EQ(planLine(plan->changes[i]), planLine(expected->changes[i]));
    }
    EXPECT_EQ(summaryLine(*plan), summaryLine(*expected));
  }
  EXPECT_EQ(summaryLine(*expected),
            "1 to create, 1 to update, 1 to delete, 6 unchanged (purposes +0 ~1 -0 =1; data sources +0 ~0 -0 =3; "
            "projects +1 ~0 -0 =1; global policies +0 ~0 -1 =1)");

  // Files that name no object first, in path order across the kinds; then
  // what each kind found, in the kinds' order.
  std::vector<LocalFile> wrong = {
      file(Kind::Purpose, "purpose/a.yaml", R"({"name":"P"})"),
      file(Kind::Purpose, "purpose/b.yaml", R"({"name":"P"})"),
      file(Kind::Purpose, "purpose/list.yaml", "[1]"),
      file(Kind::Policy, "policy/x.yaml", R"({"type":"data"})"),
      file(Kind::Data, "data/a.yaml", R"({"connectionKey":"pg","connection":{"port":1}})"),
      file(Kind::Data, "data/b.yaml", R"({"connectionKey":"pg","connection":{"port":2}})"),
  };
  // Files that name no object come first in path order, so "policy/..." sorts before
  // "purpose/...". Then come collisions in kind order, purpose before data.
  const std::vector<std::string> lines = {
      R"(policy/x.yaml: no "policyKey" or "name" string says which global policy it holds)",
      "purpose/list.yaml: a request file must hold an object, not array",
      R"(purpose/a.yaml and purpose/b.yaml both hold the purpose "P")",
      R"(data/a.yaml and data/b.yaml hold the connection key "pg" with different settings)",
  };
  auto refused = makePlan(wrong, server(), /*prune=*/true);
  ASSERT_FALSE(refused.ok());
  // problemLines gives one message per problem. makePlan and both thread orders of the Planner
  // must give the same list.
  EXPECT_EQ(problemLines(refused.error()), lines);
  for (bool reversed : {false, true}) {
    auto plan = planned(wrong, reversed);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(problemLines(plan.error()), lines);
  }

  // A kind never added is never taken for one without changes.
  Planner partial(kPruneNone, false);
  // Only four kinds are added, so finish refuses and names the two missing kinds instead of
  // counting them as unchanged.
  for (Kind kind : {Kind::Classifier, Kind::Template, Kind::Purpose, Kind::Policy}) {
    partial.addKind(kind, {}, server()[kindIndex(kind)]);
  }
  auto incomplete = partial.finish();
  ASSERT_FALSE(incomplete.ok());
  EXPECT_EQ(incomplete.error().message(), "not compared: data sources, projects");
}

// The first diff compares the server object and the file in clone YAML, with the file's password
// shown as <REDACTED>, so only the port line differs. The second is a creation against /dev/null,
// where dbPassword is hidden too and 1000000 is written as 1e+06.
TEST(RenderDiff, ShowsTheChangeInCloneFormWithoutTheFilesSecrets) {
  auto plan = makePlan({file(Kind::Data, "data/c.yaml",
                             R"({"connectionKey":"pg","connection":{"handler":"PostgreSQL","password":"hunter2",
                             "port":5433},"sources":["pg customers"]})"),
                        file(Kind::Data, "data/n.yaml",
                             R"({"connectionKey":"new","connection":{"dbPassword":"hunter2","port":1000000}})")},
                       server(), false);
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  ASSERT_EQ(plan->changes.size(), 2U);
  EXPECT_EQ(renderDiff(plan->changes[0], {}),
            "--- data source \"pg\" on the server\n"
            "+++ data/c.yaml\n"
            "@@ -1,7 +1,7 @@\n"
            " connection:\n"
            "     handler: PostgreSQL\n"
            "     password: <REDACTED>\n"
            "-    port: 5432\n"
            "+    port: 5433\n"
            " connectionKey: pg\n"
            " sources:\n"
            "     - name: pg customers\n");
  EXPECT_EQ(renderDiff(plan->changes[1], {}),
            "--- /dev/null\n"
            "+++ data/n.yaml\n"
            "@@ -0,0 +1,4 @@\n"
            "+connection:\n"
            "+    dbPassword: <REDACTED>\n"
            "+    port: 1e+06\n"
            "+connectionKey: new\n");
  // kTerminalColours wraps removed and added lines in escape codes and resets after each, and the
  // secret stays hidden in the coloured form too.
  const std::string coloured = renderDiff(plan->changes[0], kTerminalColours);
  EXPECT_THAT(coloured, HasSubstr("\x1b[31m-    port: 5432\x1b[0m\n\x1b[32m+    port: 5433\x1b[0m\n"));
  EXPECT_THAT(coloured, Not(HasSubstr("hunter2")));
}

// Members named pwd, db_pass and private-key are hidden, as is the password part of a URL.
// "bypass" only ends in "pass" and is shown as it is.
TEST(RenderDiff, HidesEverySpellingOfASecretAndThePasswordOfAUrl) {
  struct Case {
    std::string member;  // the file's connection member holding hunter2
    std::string shown;   // its line in the diff
  };
  const std::vector<Case> cases = {
      {R"("pwd":"hunter2")", "+    pwd: <REDACTED>\n"},
      {R"("db_pass":"hunter2")", "+    db_pass: <REDACTED>\n"},
      {R"("private-key":"hunter2")", "+    private-key: <REDACTED>\n"},
      {R"("url":"postgres://u:hunter2@db/d")", "+    url: postgres://u:<REDACTED>@db/d\n"},
      {R"("bypass":"hunter2")", "+    bypass: hunter2\n"},  // a word that only ends in "pass"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    auto plan =
        makePlan({file(Kind::Data, "data/n.yaml", R"({"connectionKey":"new","connection":{)" + c.member + "}}")},
                 server(), false);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    ASSERT_EQ(plan->changes.size(), 1U);
    EXPECT_THAT(renderDiff(plan->changes[0], {}), HasSubstr(c.shown));
  }
}

}  // namespace
}  // namespace zelvan::cmd::apply

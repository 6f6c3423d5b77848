// A plan as data (diff -o json), saved plans (diff --out, apply --plan) and
// the scope of PATHs and --kind.
#include "cmd/apply/saved_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/apply/digest.h"
#include "cmd/apply/plan_json.h"
#include "cmd/apply/scope.h"
#include "formats/json.h"

namespace zelvan::cmd::apply {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Parses with exact numbers. On a parse error it records a failure that shows the text, then
// returns a default Value, so the test goes on without dereferencing a failed result.
formats::Value json(std::string_view text) {
  auto v = formats::parseJson(text, formats::JsonNumbers::Exact);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : formats::Value();
}

// Renders through documentJson, the rendering used for plans; the expected texts below are
// compact, with members in alphabetical order. A failed render gives an empty string, which no
// expectation matches.
std::string text(const formats::Value& v) {
  auto t = documentJson(v);
  EXPECT_TRUE(t.ok());
  return t.ok() ? *t : "";
}

// digestOf returns the hash as lowercase hex behind a "sha256:" prefix. Saved plans store values
// in this form as fileDigest and serverDigest, so the SavedPlan tests build their expected digests
// with this same function.
TEST(DigestOf, IsSha256) {
  EXPECT_EQ(digestOf(""), "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digestOf("abc"), "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the length no longer fits the first padding block.
  EXPECT_EQ(digestOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "sha256:248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes runs the compression over many blocks, so it catches state not carried
  // correctly from one block to the next.
  EXPECT_EQ(digestOf(std::string(1000000, 'a')),
            "sha256:cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(MemberChanges, ListWhatDiffersWithTheFilesSecretsMasked) {
  struct Case {
    std::string name;
    Action action;
    std::string before;
    std::string after;
    std::string members;
  };
  // In the secrets case only the new side, taken from the file, is masked, including the password
  // inside the URL. The token is not listed because a server stub matches any file value.
  const std::vector<Case> cases = {
      {"nested member and list item", Action::Update, R"({"a":{"b":1,"c":[1,2]},"d":"x"})",
       R"({"a":{"b":2,"c":[1,3]},"d":"x"})", R"([{"new":2,"old":1,"path":"a.b"},{"new":3,"old":2,"path":"a.c[1]"}])"},
      {"a list of another length is one member", Action::Update, R"({"c":[1,2]})", R"({"c":[1]})",
       R"([{"new":[1],"old":[1,2],"path":"c"}])"},
      {"members added and removed", Action::Update, R"({"gone":true,"kept":1})", R"({"kept":1.0,"new":null})",
       R"([{"old":true,"path":"gone"},{"new":null,"path":"new"}])"},
      {"a secret is masked; a stub of the server's matches", Action::Update,
       R"({"connection":{"password":"old-pw","token":"<REDACTED>","url":"pg://u:pw@h"}})",
       R"({"connection":{"password":"new-pw","token":"t0k","url":"pg://u:pw2@h2"}})",
       R"([{"new":"<REDACTED>","old":"old-pw","path":"connection.password"},)"
       R"({"new":"pg://u:<REDACTED>@h2","old":"pg://u:pw@h","path":"connection.url"}])"},
      {"a creation lists the file's members", Action::Create, "null", R"({"name":"N","password":"pw"})",
       R"([{"new":"N","path":"name"},{"new":"<REDACTED>","path":"password"}])"},
      {"a deletion lists the server's", Action::Delete, R"({"name":"N"})", "null", R"([{"old":"N","path":"name"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The kind and key are fixed for every case; only the action and the before and after values
    // vary.
    Change change{.kind = Kind::Data, .action = c.action, .key = "k", .before = json(c.before), .after = json(c.after)};
    // memberChanges yields a list that formats::Value wraps, so the same text rendering can
    // compare it.
    EXPECT_EQ(text(formats::Value(memberChanges(change))), c.members);
  }
}

// Three changes over three kinds: a creation with no before, an update, and a deletion with no
// file. The "<a&b>" value checks that such characters reach the document as they are.
Plan samplePlan() {
  Plan plan;
  plan.changes.push_back(Change{.kind = Kind::Purpose,
                                .action = Action::Create,
                                .key = "P",
                                .file = "purpose/p.yaml",
                                .after = json(R"({"name":"P"})")});
  plan.changes.push_back(Change{.kind = Kind::Policy,
                                .action = Action::Update,
                                .key = "k",
                                .file = "policy/k.yaml",
                                .before = json(R"({"policyKey":"k","x":"<a&b>"})"),
                                .after = json(R"({"policyKey":"k","x":2})")});
  plan.changes.push_back(
      Change{.kind = Kind::Project, .action = Action::Delete, .key = "old", .before = json(R"({"projectKey":"old"})")});
  // The counts are set apart from the changes; the summary is built from them. That is why purpose
  // reports unchanged 2 although no change lists it.
  plan.counts[kindIndex(Kind::Purpose)] = {.create = 1, .unchanged = 2};
  plan.counts[kindIndex(Kind::Policy)] = {.update = 1};
  plan.counts[kindIndex(Kind::Project)] = {.remove = 1};
  // Rendered under leftOnServer as connectionKey and source.
  plan.leftOnServer.push_back(LeftOver{"pg", "pg orders"});
  // The four kinds, as a tree without the SDD folders is compared.
  for (Kind kind : kKinds) plan.compared[kindIndex(kind)] = !isSdd(kind);
  return plan;
}

// The second argument is written to the document as "prune".
TEST(PlanDocument, HoldsTheChangesTheLeftOversAndTheCounts) {
  formats::Value doc = planDocument(samplePlan(), true);
  // Held by reference so that "kinds" can be nulled in place before the whole document is
  // compared.
  formats::Object& summary = doc.asObject().find("summary")->asObject();
  // A member for every kind compared, by its folder.
  const formats::Value kinds = *summary.find("kinds");
  // Only kinds marked compared get a member, and classifier is expected to have none.
  ASSERT_EQ(kinds.asObject().size(), 4U);
  EXPECT_EQ(kinds.asObject().find("classifier"), nullptr);
  EXPECT_EQ(text(*kinds.asObject().find("purpose")), R"({"create":1,"delete":0,"unchanged":2,"update":0})");
  EXPECT_EQ(text(*kinds.asObject().find("policy")), R"({"create":0,"delete":0,"unchanged":0,"update":1})");
  EXPECT_EQ(text(*kinds.asObject().find("project")), R"({"create":0,"delete":1,"unchanged":0,"update":0})");
  // Data is compared but has no counts, so all four of its counts appear as zero. Every count
  // member is written, even a zero.
  EXPECT_EQ(text(*kinds.asObject().find("data")), R"({"create":0,"delete":0,"unchanged":0,"update":0})");
  // Once "kinds" is null, the full comparison covers everything else without repeating the
  // per-kind texts.
  summary.set("kinds", formats::Value());
  // The summary totals are the per-kind counts summed: create 1, update 1, delete 1, unchanged 2.
  // leftOnServer is the number of leftovers. The deletion has no "file" member because its change
  // has none, and its members come from its before object.
  EXPECT_EQ(
      text(doc),
      R"({"changes":[)"
      R"({"action":"create","file":"purpose/p.yaml","key":"P","kind":"purpose","members":[{"new":"P","path":"name"}]},)"
      R"({"action":"update","file":"policy/k.yaml","key":"k","kind":"policy","members":[{"new":2,"old":"<a&b>","path":"x"}]},)"
      R"({"action":"delete","key":"old","kind":"project","members":[{"old":"old","path":"projectKey"}]}],)"
      R"("leftOnServer":[{"connectionKey":"pg","source":"pg orders"}],"prune":true,)"
      R"("summary":{"create":1,"delete":1,"kinds":null,"leftOnServer":1,"unchanged":2,"update":1},"version":1})");
}

// Digests of files by their contents, as the test sets them.
struct Files {
  // Paths mapped to file text. Cases edit or erase entries to stand for files changed or removed
  // after the plan was saved.
  std::map<std::string, std::string> contents{{"purpose/p.yaml", "name: P\n"}, {"policy/k.yaml", "x: 2\n"}};
  // The returned callable captures this, so this Files must outlive every use of the digests it
  // returns.
  FileDigests digests() {
    return [this](const std::string& file) -> Result<std::string> {
      auto found = contents.find(file);
      // This message shows up in parentheses in the out-of-date problem for a missing file.
      if (found == contents.end()) return Error::msg("open " + file + ": no such file or directory");
      return digestOf(found->second);
    };
  }
};

// Saving records two digests: each file's contents as fileDigest, and each server's before object
// as serverDigest.
TEST(SavedPlan, RoundTripsAndCarriesOutOnlyItsChanges) {
  Files files;
  auto text = savedPlanText(samplePlan(), true, files.digests());
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_THAT(*text, HasSubstr("\"fileDigest\": \"" + digestOf("x: 2\n") + "\""));
  // The serverDigest covers the compact JSON text of the before object, so it depends on that
  // exact rendering.
  EXPECT_THAT(*text, HasSubstr("\"serverDigest\": \"" + digestOf(R"({"projectKey":"old"})") + "\""));
  auto saved = readSavedPlan(*text, "plan.json");
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  EXPECT_TRUE(saved->prune);
  ASSERT_EQ(saved->changes.size(), 3u);
  // A creation has a null before, which leaves its serverDigest empty. The deletion's file is
  // empty too.
  EXPECT_EQ(saved->changes[0].serverDigest, "") << "a creation read no server object";
  EXPECT_EQ(saved->changes[2].file, "");

  // The same plan made again, with one more change the saved plan lacks.
  Plan now = samplePlan();
  // The plan is made again with an extra policy creation at index 1, which the saved plan never
  // had.
  now.changes.insert(
      now.changes.begin() + 1,
      Change{.kind = Kind::Policy, .action = Action::Create, .key = "extra", .file = "policy/extra.yaml"});
  // planAsSaved checks the saved digests against the current plan and files. The plan it returns
  // keeps only the saved plan's changes.
  auto carried = planAsSaved(*saved, now, files.digests());
  ASSERT_TRUE(carried.ok()) << carried.error().message();
  std::vector<std::string> keys;
  for (const Change& c : carried->changes) keys.push_back(c.key);
  EXPECT_THAT(keys, ElementsAre("P", "k", "old"));
  // The extra creation must not appear in the policy counts, while the purpose unchanged count
  // carries through.
  EXPECT_EQ(carried->counts[kindIndex(Kind::Policy)].create, 0u);
  EXPECT_EQ(carried->counts[kindIndex(Kind::Purpose)].unchanged, 2u);
}

TEST(SavedPlan, IsRefusedWhenWhatItWasMadeFromChanged) {
  Files files;
  // Saved once, with prune false, from the untouched files and plan. Each case then changes fresh
  // copies.
  auto saved = readSavedPlan(*savedPlanText(samplePlan(), false, files.digests()), "plan.json");
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  // Every refusal ends with this line, after the case's own problems.
  const std::string outOfDate =
      "the plan is out of date, so nothing was sent: make it again with \"zelvan diff --out\"";
  struct Case {
    std::string name;
    std::function<void(Files&, Plan&)> arrange;
    std::vector<std::string> problems;
  };
  const std::vector<Case> cases = {
      {"a file edited",
       [](Files& f, Plan&) { f.contents["policy/k.yaml"] = "x: 3\n"; },
       {"policy/k.yaml changed since the plan was made"}},
      {"a file gone",
       [](Files& f, Plan&) { f.contents.erase("purpose/p.yaml"); },
       {"purpose/p.yaml changed since the plan was made (open purpose/p.yaml: no such file or directory)"}},
      {"the server's object edited",
       [](Files&, Plan& now) { now.changes[1].before = json(R"({"policyKey":"k","x":"other"})"); },
       {"the server's global policy \"k\" changed since the plan was made"}},
      {"an object to create now exists",
       [](Files&, Plan& now) {
         // The saved creation has an empty serverDigest, so any server object now found under P
         // counts as a change.
         now.changes[0].action = Action::Update;
         now.changes[0].before = json(R"({"name":"P","d":1})");
       },
       {"the server's purpose \"P\" changed since the plan was made"}},
      {"an object to delete is gone, one to update matches the file",
       [](Files&, Plan& now) { now.changes.erase(now.changes.begin() + 1, now.changes.end()); },
       {"the server's global policy \"k\" changed since the plan was made",
        "the server's project \"old\" changed since the plan was made"}},
  };
  // The last case erases everything after the creation, so both the update and the deletion are
  // reported, in plan order. Policy changes are named "global policy" in the messages.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files f;
    Plan now = samplePlan();
    c.arrange(f, now);
    auto carried = planAsSaved(*saved, now, f.digests());
    ASSERT_FALSE(carried.ok());
    std::vector<std::string> expected = c.problems;
    expected.push_back(outOfDate);
    // problemLines splits the error into its lines. The expected lines are the case's problems
    // followed by the out-of-date line.
    EXPECT_EQ(problemLines(carried.error()), expected);
  }
}

// Each error starts with the name passed in, and changes are numbered from 1. StartsWith allows
// for detail after the expected text.
TEST(SavedPlan, ReadingRefusesWhatIsNotAPlanOfThisVersion) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"{", "p.json: not a plan: unexpected end of JSON input"},
      {R"({"version":2,"prune":false,"changes":[]})", "p.json: not a plan of version 1"},
      {R"({"version":1,"changes":[]})", "p.json: a plan needs \"prune\""},
      {R"({"version":1,"prune":false,"changes":[{"kind":"nope"}]})", "p.json: change 1: no known \"kind\""},
      {R"({"version":1,"prune":false,"changes":[{"kind":"policy","action":"update","key":"k","file":"f",)"
       R"("fileDigest":"d"}]})",
       "p.json: change 1: no \"serverDigest\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto saved = readSavedPlan(c.text, "p.json");
    ASSERT_FALSE(saved.ok());
    EXPECT_THAT(saved.error().message(), ::testing::StartsWith(c.error));
  }
}

// The scope is made from directory g. A PATH equal to g holds everything. A kind folder makes that
// kind whole. A subfolder or single file holds only itself and makes no kind whole. --kind
// intersects with PATHs, and paths match by component.
TEST(Scope, PathsAndKindsLimitTheFilesAndWhatPruneMayDelete) {
  struct Case {
    std::vector<std::string> paths;
    std::vector<std::string> kinds;
    std::vector<std::string> held;    // of purpose/p.yaml, policy/a.yaml, policy/team/b.yaml, data/d.yaml
    std::vector<std::string> pruned;  // kinds whose whole folder is compared
  };
  const std::vector<Case> cases = {
      {{}, {}, {"purpose/p.yaml", "policy/a.yaml", "policy/team/b.yaml", "data/d.yaml"}, {"*"}},
      {{"g"}, {}, {"purpose/p.yaml", "policy/a.yaml", "policy/team/b.yaml", "data/d.yaml"}, {"*"}},
      {{"g/policy/"}, {}, {"policy/a.yaml", "policy/team/b.yaml"}, {"policy"}},
      {{"g/policy/team"}, {}, {"policy/team/b.yaml"}, {}},
      {{"./g/policy/a.yaml", "g/data"}, {}, {"policy/a.yaml", "data/d.yaml"}, {"data"}},
      {{}, {"policy", "purpose"}, {"purpose/p.yaml", "policy/a.yaml", "policy/team/b.yaml"}, {"purpose", "policy"}},
      {{"g/policy/team", "g/purpose"}, {"policy"}, {"policy/team/b.yaml"}, {}},
      {{"g/policy/a.yamlx"}, {}, {}, {}},  // a name that only begins like another holds nothing of it
  };
  const std::vector<std::pair<Kind, std::string>> files = {{Kind::Purpose, "purpose/p.yaml"},
                                                           {Kind::Policy, "policy/a.yaml"},
                                                           {Kind::Policy, "policy/team/b.yaml"},
                                                           {Kind::Data, "data/d.yaml"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.paths) + " " + ::testing::PrintToString(c.kinds));
    auto scope = makeScope("g", c.paths, c.kinds);
    ASSERT_TRUE(scope.ok()) << scope.error().message();
    std::vector<std::string> held;
    for (const auto& [kind, path] : files) {
      if (scope->holds(kind, path)) held.push_back(path);
    }
    EXPECT_EQ(held, c.held);
    std::vector<std::string> pruned;
    // Walking kKinds puts the pruned list in kKinds order, not the order the kinds were given; for
    // example "policy, purpose" yields purpose then policy.
    for (Kind kind : kKinds) {
      if (scope->wholeKind(kind)) pruned.emplace_back(folderOf(kind));
    }
    std::vector<std::string> expected = c.pruned;
    // "*" is shorthand for every kind folder.
    if (expected == std::vector<std::string>{"*"}) {  // every kind
      expected.clear();
      for (Kind kind : kKinds) expected.emplace_back(folderOf(kind));
    }
    EXPECT_EQ(pruned, expected);
  }
}

// pathInside resolves "." and ".." before comparing paths, and a dir with a trailing slash still
// matches. It gives "" for the directory itself. It refuses paths whose components leave the dir,
// which includes "gx" against "g" and absolute paths against a relative dir. The first component
// must be a kind folder.
TEST(Scope, RefusesPathsOutsideTheDirectoryOrItsKindFoldersAndUnknownKinds) {
  struct Case {
    std::string dir;
    std::string path;
    std::string result;  // the relative path, or the error
  };
  std::string kinds;
  // Built in kKinds order with ", " between folders, as the error messages list them.
  for (Kind kind : kKinds) kinds += (kinds.empty() ? "" : ", ") + std::string(folderOf(kind));
  const std::vector<Case> cases = {
      {"g", "g", ""},
      {"./g/", "g/policy/../data/x.yaml", "data/x.yaml"},
      {".", "policy", "policy"},
      {"/abs/g", "/abs/g/policy", "policy"},
      {"g", "gx/policy", "gx/policy is not inside g"},
      {"g", "g/../other/policy", "g/../other/policy is not inside g"},
      {".", "../policy", "../policy is not inside ."},
      {"g", "/elsewhere/policy", "/elsewhere/policy is not inside g"},
      {"g", "g/NOTES.md", "g/NOTES.md is not in a kind folder (" + kinds + ")"},
      {"g", "g/policies/a.yaml", "g/policies/a.yaml is not in a kind folder (" + kinds + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir + " " + c.path);
    auto rel = pathInside(c.dir, c.path);
    EXPECT_EQ(rel.ok() ? *rel : rel.error().message(), c.result);
  }
  // A single unknown name fails the whole list.
  auto parsed = parseKinds({"policy", "nope"});
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().message(), "--kind: unknown kind \"nope\" (the kinds: " + kinds + ")");
}

}  // namespace
}  // namespace zelvan::cmd::apply

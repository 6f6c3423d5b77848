// Each resource kind of the sandbox through HTTP: what a client saves, lists,
// renames, clones and deletes, and what it gets back.
#include <gmock/gmock.h>

#include <cctype>
#include <functional>
#include <set>

#include "sandbox/seed.h"
#include "sandbox_fixture.h"

namespace zelvan::sandbox::testing {
namespace {

using formats::Value;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Escapes a key as one path segment, as the client does.
std::string segment(std::string_view key) {
  // Every byte outside letters, digits and "-_.~" becomes '%' plus two uppercase hex digits, high
  // nibble first. For a space, 0x20 gives "%20". For '/', 0x2F gives c >> 4 = 2 and c & 15 = 15,
  // hence "%2F". Iterating as unsigned char keeps bytes of 0x80 and above non-negative for isalnum
  // and the shifts.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : key) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Names come out in the object's own iteration order, which the ElementsAre checks below compare
// exactly. A reply that is not an object yields an empty list, so the check fails instead of
// crashing.
std::vector<std::string> memberNames(const Value& object) {
  std::vector<std::string> out;
  if (!object.isObject()) return out;
  for (const auto& [name, value] : object.asObject()) out.emplace_back(name);
  return out;
}

// A missing member or a non-object yields a shared null Value, so chains like at(at(b, "sources"),
// ...) never dereference null. A missing member simply compares unequal.
const Value& at(const Value& value, std::string_view key) {
  // Static, so the reference returned for a miss stays valid after the call returns.
  static const Value null;
  const Value* found = value.isObject() ? value.asObject().find(key) : nullptr;
  return found != nullptr ? *found : null;
}

using ResourcesTest = SandboxFixture;

// Data sources, policies and projects share the shape: a key, a save, a list
// of keys, a rename onto a new key and a delete.
TEST_F(ResourcesTest, KeyedResourcesRoundTrip) {
  // base is the collection path, renameMember the body member that carries the new key in a
  // rename, and body builds a save request for a given key.
  struct Case {
    std::string base;  // "/api/v2/data"
    std::string renameMember;
    std::function<std::string(const std::string&)> body;
  };
  const std::vector<Case> cases = {
      {"/api/v2/data", "newConnectionKey",
       [](const std::string& key) {
         return R"({"connectionKey":")" + key + R"(","connection":{"handler":"PostgreSQL","password":"pw"}})";
       }},
      {"/api/v2/policy", "newPolicyKey",
       [](const std::string& key) { return R"({"name":"Mask","policyKey":")" + key + R"(","type":"data"})"; }},
      {"/api/v2/project", "newProjectKey",
       [](const std::string& key) { return R"({"name":"Fraud","projectKey":")" + key + R"("})"; }},
  };
  // The space and the slash force segment() to escape, so routing must decode the key back into
  // one segment.
  const std::string key = "team a/prod";  // one path segment: "team%20a%2Fprod"
  const std::string renamed = "team b";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    const std::string list = c.base + "/list";

    // A dry run answers 200 like a real save, but the list that follows must stay empty.
    EXPECT_EQ(post(c.base + "?dryRun=true", c.body(key)).status, 200);
    EXPECT_THAT(get(list).strings(), IsEmpty()) << "a dry run saved";
    EXPECT_EQ(post(c.base + "?dryRun=false", c.body(key)).status, 200);
    EXPECT_EQ(post(c.base + "?dryRun=false", c.body("other")).status, 200);
    // The listing puts "other" before "team a/prod".
    EXPECT_THAT(get(list).strings(), ElementsAre("other", key));

    // The opening of a one-member JSON object; each use below appends the target key and the
    // closing quote and brace.
    const std::string renameTo = "{\"" + c.renameMember + "\":\"";
    // Renaming onto an existing key conflicts (409). A body without the rename member is a bad
    // request (400). After a successful rename the old key is gone, so renaming it again is 404.
    expectErrorRecord(post(c.base + "/" + segment(key), renameTo + "other\"}"), 409);
    expectErrorRecord(post(c.base + "/" + segment(key), "{\"wrongMember\":\"x\"}"), 400);
    EXPECT_EQ(post(c.base + "/" + segment(key), renameTo + renamed + "\"}").status, 200);
    expectErrorRecord(post(c.base + "/" + segment(key), renameTo + "again\"}"), 404);
    EXPECT_THAT(get(list).strings(), ElementsAre("other", renamed));

    const std::string target = c.base + "/" + segment(renamed);
    // hardDelete=true with dryRun=true answers 200 yet keeps the entry. The real delete removes
    // it, and repeating the delete finds nothing (404).
    EXPECT_EQ(del(target + "?dryRun=true&hardDelete=true").status, 200);
    EXPECT_THAT(get(list).strings(), ElementsAre("other", renamed)) << "a dry-run delete deleted";
    EXPECT_EQ(del(target + "?dryRun=false&hardDelete=true").status, 200);
    EXPECT_THAT(get(list).strings(), ElementsAre("other"));
    expectErrorRecord(del(target + "?dryRun=false&hardDelete=true"), 404);
  }
}

// Sources may be given as plain names or as objects with a name. The reply lists new names under
// "created" and counts the connection's sources in "dataSources". Both wait=-1 and wait=10 are
// accepted.
TEST_F(ResourcesTest, DataSourcesGroupByConnectionKey) {
  const std::string snowflake =
      R"({"connectionKey":"sf","connection":{"handler":"Snowflake"},"sources":["sf a",{"name":"sf b","table":"B"}]})";
  Reply saved = post("/api/v2/data?dryRun=false&wait=-1", snowflake);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved["created"], Value(formats::Array{"sf a", "sf b"}));
  EXPECT_EQ(saved["dataSources"], Value(2));

  // A second save adds and updates; it does not drop sources it omits.
  saved = post(
      "/api/v2/data?dryRun=false&wait=10",
      R"({"connectionKey":"sf","connection":{"handler":"Snowflake"},"sources":[{"name":"sf b","table":"B2"},"sf c"]})");
  EXPECT_EQ(saved["created"], Value(formats::Array{"sf c"}));
  EXPECT_EQ(saved["updated"], Value(formats::Array{"sf b"}));
  EXPECT_THAT(get("/api/v2/data/list/sf").strings(), ElementsAre("sf a", "sf b", "sf c"));
  // Nor is there a way to remove one of them: a delete names a connection
  // key and takes all of its sources.
  expectErrorRecord(call("DELETE", "/api/v2/data/sf/sf%20a?dryRun=false"), 404);
  expectErrorRecord(call("DELETE", "/api/v2/data/sf%20a?dryRun=false"), 404);
  EXPECT_THAT(get("/api/v2/data/list/sf").strings(), ElementsAre("sf a", "sf b", "sf c"));

  // A data source name belongs to one connection key.
  expectErrorRecord(post("/api/v2/data", R"({"connectionKey":"pg","connection":{"handler":"PostgreSQL"},
                                              "sources":["sf a"]})"),
                    409);
  // Without sources, every table of the schema becomes a data source.
  saved = post("/api/v2/data", R"({"connectionKey":"pg","connection":{"handler":"PostgreSQL","schema":"sales"}})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_THAT(get("/api/v2/data/list/pg").strings(), ElementsAre("pg customers", "pg orders", "pg payments"));
  expectErrorRecord(get("/api/v2/data/list/nope"), 404);

  // The clone is keyed by data source name. Each entry repeats its connectionKey and connection
  // and holds a one-element sources array with that source alone.
  Reply clone = get("/api/v2/data/clone");
  ASSERT_EQ(clone.status, 200);
  EXPECT_THAT(memberNames(clone.json), ElementsAre("pg customers", "pg orders", "pg payments", "sf a", "sf b", "sf c"));
  const Value& b = at(clone.json, "sf b");
  EXPECT_EQ(at(b, "connectionKey"), Value("sf"));
  ASSERT_TRUE(at(b, "sources").isArray());
  ASSERT_EQ(at(b, "sources").asArray().size(), 1U);
  EXPECT_EQ(at(at(b, "sources").asArray()[0], "table"), Value("B2")) << "an update replaces the source";
  EXPECT_EQ(at(at(b, "connection"), "handler"), Value("Snowflake"));
  EXPECT_EQ(at(at(clone.json, "pg orders"), "connectionKey"), Value("pg"));
  // The connection's schema is carried into each generated source.
  EXPECT_EQ(at(at(at(clone.json, "pg orders"), "sources").asArray()[0], "schema"), Value("sales"));
}

// Passwords, passphrases and user file contents come back as "<REDACTED>". Neighbouring non-secret
// members such as port and userFilename are kept.
TEST_F(ResourcesTest, SecretsInTheConnectionAreStubbed) {
  ASSERT_EQ(post("/api/v2/data", R"({"connectionKey":"sf","nameTemplate":"{table}",
      "connection":{"handler":"Snowflake","password":"hunter2","privateKeyPassphrase":"pp","port":443,
                    "userFiles":[{"keyName":"PRIV_KEY_FILE","userFilename":"k.p8","content":"LS0tS0VZ"}]},
      "sources":["sf a"]})")
                .status,
            200);
  Reply clone = get("/api/v2/data/clone");
  const Value& resource = at(clone.json, "sf a");
  const Value& connection = at(resource, "connection");
  EXPECT_EQ(at(connection, "password"), Value("<REDACTED>"));
  EXPECT_EQ(at(connection, "privateKeyPassphrase"), Value("<REDACTED>"));
  EXPECT_EQ(at(connection, "port"), Value(443));
  ASSERT_TRUE(at(connection, "userFiles").isArray());
  const Value& file = at(connection, "userFiles").asArray().at(0);
  EXPECT_EQ(at(file, "content"), Value("<REDACTED>"));
  EXPECT_EQ(at(file, "userFilename"), Value("k.p8"));
  // Replaced as they arrived: the state never holds them.
  EXPECT_THAT(snapshot(), Not(HasSubstr("hunter2")));
  EXPECT_THAT(snapshot(), Not(HasSubstr("LS0tS0VZ")));
  // Other settings of the save come back, so the clone file saves again.
  EXPECT_EQ(at(resource, "nameTemplate"), Value("{table}"));
  // Saving the cloned resource as it stands, placeholders included, succeeds.
  EXPECT_EQ(post("/api/v2/data", formats::encodeJson(resource).value()).status, 200);
}

// A policy of type "masking" is refused (400). Without policyKey the name serves as the key.
TEST_F(ResourcesTest, PolicyCloneWithPromoteMarksPoliciesPromoted) {
  ASSERT_EQ(post("/api/v2/policy", R"({"name":"Mask PII","type":"data","actions":[]})").status, 200);
  ASSERT_EQ(post("/api/v2/policy", R"({"name":"Subscribe","policyKey":"sub","type":"subscription"})").status, 200);
  expectErrorRecord(post("/api/v2/policy", R"({"name":"Bad","type":"masking"})"), 400);

  EXPECT_EQ(get("/api/v2/policy/Mask%20PII")["promoted"], Value(false)) << "the key defaults to the name";
  // Cloning with promote=false leaves "promoted" false. promote=true sets it on every policy, both
  // checked below.
  Reply clone = get("/api/v2/policy/clone?promote=false");
  EXPECT_THAT(memberNames(clone.json), ElementsAre("Mask PII", "sub"));
  EXPECT_EQ(at(at(clone.json, "sub"), "name"), Value("Subscribe"));
  EXPECT_EQ(get("/api/v2/policy/sub")["promoted"], Value(false));

  EXPECT_EQ(get("/api/v2/policy/clone?promote=true").status, 200);
  EXPECT_EQ(get("/api/v2/policy/sub")["promoted"], Value(true));
  EXPECT_EQ(get("/api/v2/policy/Mask%20PII")["promoted"], Value(true));
}

// The save returns an integer id, which /project/current uses to pick the current project.
// "datasources" given as a string instead of an array is refused (400), and an unknown id is 404.
TEST_F(ResourcesTest, ProjectDeleteDisablesUnlessHardDelete) {
  Reply saved = post("/api/v2/project", R"({"name":"Fraud","datasources":["a"],"purposes":["P"]})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  expectErrorRecord(post("/api/v2/project", R"({"name":"Bad","datasources":"a"})"), 400);
  const std::string id = std::to_string(saved["id"].asInt());

  EXPECT_EQ(post("/project/current/" + id, "").status, 200);
  EXPECT_EQ(at(get("/project/current")["currentProject"], "projectKey"), Value("Fraud"));
  expectErrorRecord(post("/project/current/999999", ""), 404);

  // A soft delete marks the project disabled and keeps it listed. A disabled project cannot become
  // current (409) and is left out of the clone.
  EXPECT_EQ(del("/api/v2/project/Fraud?dryRun=false&hardDelete=false")["action"], Value("disabled"));
  EXPECT_EQ(get("/api/v2/project/Fraud")["disabled"], Value(true));
  EXPECT_THAT(get("/api/v2/project/list").strings(), ElementsAre("Fraud"));
  expectErrorRecord(post("/project/current/" + id, ""), 409);
  EXPECT_EQ(get("/api/v2/project/clone").json, Value(formats::Object())) << "a disabled project is not cloned";

  // The re-save holds only a name, and the clone then shows exactly name and projectKey. The
  // datasources and purposes of the first save do not carry over.
  EXPECT_EQ(post("/api/v2/project", R"({"name":"Fraud"})").status, 200);
  EXPECT_EQ(get("/api/v2/project/Fraud")["disabled"], Value(false)) << "saving enables it again";
  EXPECT_EQ(at(get("/api/v2/project/clone").json, "Fraud"),
            *formats::parseJson(R"({"name":"Fraud","projectKey":"Fraud"})", formats::JsonNumbers::Exact));

  // After a hard delete the project leaves the list, and there is no current project (404).
  EXPECT_EQ(del("/api/v2/project/Fraud?dryRun=false&hardDelete=true")["action"], Value("deleted"));
  EXPECT_THAT(get("/api/v2/project/list").strings(), IsEmpty());
  expectErrorRecord(get("/project/current"), 404);
}

TEST_F(ResourcesTest, PurposeHierarchies) {
  // Subpurpose names extend the root name with dots. The grandchild is listed flat among the
  // subpurposes, next to its parent.
  const std::string hierarchy = R"({"name":"Purpose Hierarchy","acknowledgement":"root",
      "subpurposes":[{"name":"Purpose Hierarchy.Child 1","acknowledgement":"override"},
                     {"name":"Purpose Hierarchy.Child 2"},
                     {"name":"Purpose Hierarchy.Child 1.Grandchild 1"}]})";
  // The reply's "created" counts the root and its three subpurposes.
  Reply saved = post("/api/v2/purpose?dryRun=false&reAcknowledgeRequired=true", hierarchy);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved["created"].asArray().size(), 4U);
  ASSERT_EQ(post("/api/v2/purpose", R"({"name":"Marketing"})").status, 200);

  Reply list = get("/governance/purpose?noLimit=true");
  EXPECT_EQ(list["count"], Value(5));
  std::vector<std::string> names;
  std::set<int64_t> ids;
  for (const Value& purpose : list["purposes"].asArray()) {
    names.emplace_back(at(purpose, "name").asString());
    ids.insert(at(purpose, "id").asInt());
  }
  // The listing is flat and ordered by name, subpurposes included. The set of ids checks that each
  // of the five purposes got its own id.
  EXPECT_THAT(names, ElementsAre("Marketing", "Purpose Hierarchy", "Purpose Hierarchy.Child 1",
                                 "Purpose Hierarchy.Child 1.Grandchild 1", "Purpose Hierarchy.Child 2"));
  EXPECT_EQ(ids.size(), 5U) << "ids are distinct";

  // The clone gives back one file per hierarchy, as it was saved.
  Reply clone = get("/api/v2/purpose/clone");
  EXPECT_THAT(memberNames(clone.json), ElementsAre("Marketing", "Purpose Hierarchy"));
  const Value& root = at(clone.json, "Purpose Hierarchy");
  EXPECT_EQ(at(root, "acknowledgement"), Value("root"));
  EXPECT_EQ(at(root, "subpurposes").asArray().size(), 3U);

  // Deleting a subpurpose takes the purposes below it along.
  Reply deleted = del("/api/v2/purpose/" + segment("Purpose Hierarchy.Child 1") + "?dryRun=false");
  // Deleting Child 1 also deletes Grandchild 1, whose name extends it. That brings the count from
  // 5 to 3.
  EXPECT_EQ(deleted["deleted"],
            Value(formats::Array{"Purpose Hierarchy.Child 1", "Purpose Hierarchy.Child 1.Grandchild 1"}));
  EXPECT_EQ(get("/governance/purpose?noLimit=true")["count"], Value(3));

  // Subpurposes must extend their root's name; another hierarchy's purpose is taken.
  for (const char* name : {"B.C", "A.", "AB.x"}) {
    SCOPED_TRACE(name);
    expectErrorRecord(
        post("/api/v2/purpose", R"({"name":"A","subpurposes":[{"name":")" + std::string(name) + R"("}]})"), 400);
  }
  // Subpurposes may nest, as long as each name extends "A".
  EXPECT_EQ(
      post("/api/v2/purpose", R"({"name":"A","subpurposes":[{"name":"A.x","subpurposes":[{"name":"A.x.y"}]}]})").status,
      200);
  // A name already held in another hierarchy is taken (409), even when saved as a new root.
  expectErrorRecord(post("/api/v2/purpose", R"({"name":"Purpose Hierarchy.Child 2"})"), 409);
  expectErrorRecord(del("/api/v2/purpose/nothing?dryRun=false"), 404);
}

TEST_F(ResourcesTest, ClassifiersAndTemplates) {
  // The third name contains a slash, which exercises the path handling below.
  const std::vector<std::string> classifiers = {
      R"({"name":"ACCOUNT_NUMBER","type":"regex","description":"accounts","config":{"regex":"^[0-9]{9}$","tags":["Discovered.account-number"]}})",
      R"({"name":"EMAIL","type":"columnNameRegex","displayName":"Email","config":{"regex":"mail"}})",
      R"({"name":"team/COUNTRY","type":"dictionary","description":"countries","config":{"values":["USA"]}})",
  };
  for (const auto& body : classifiers) ASSERT_EQ(post("/sdd/classifier", body).status, 200) << body;
  // A second save of the same name conflicts (409). An unknown type is refused (400), and so is a
  // regex classifier with no config.
  expectErrorRecord(post("/sdd/classifier", classifiers[0]), 409);
  expectErrorRecord(post("/sdd/classifier", R"({"name":"X","type":"magic"})"), 400);
  expectErrorRecord(post("/sdd/classifier", R"({"name":"X","type":"regex"})"), 400);

  // A name with "/" arrives as several segments in get and update, as one escaped segment in delete.
  EXPECT_EQ(get("/sdd/classifier/team/COUNTRY")["type"], Value("dictionary"));
  // The update replaces the description. Changing the name through PUT is refused (400).
  Reply updated = put("/sdd/classifier/team/COUNTRY", R"({"type":"dictionary","description":"nations"})");
  EXPECT_EQ(updated["description"], Value("nations"));
  expectErrorRecord(put("/sdd/classifier/EMAIL", R"({"name":"OTHER","type":"regex","config":{"regex":"x"}})"), 400);
  expectErrorRecord(get("/sdd/classifier/NOPE"), 404);

  struct Search {
    std::string query;
    int64_t count;
    std::vector<std::string> hits;
  };
  // "count" is the number of matches before paging, so offset=5 still reports 3 with no hits.
  // searchText "NATION" finds team/COUNTRY through its updated description "nations", in another
  // letter case.
  const std::vector<Search> searches = {
      {"offset=0&limit=25", 3, {"ACCOUNT_NUMBER", "EMAIL", "team/COUNTRY"}},
      {"offset=1&limit=1", 3, {"EMAIL"}},
      {"offset=0&limit=25&sortField=name&sortOrder=desc", 3, {"team/COUNTRY", "EMAIL", "ACCOUNT_NUMBER"}},
      {"offset=0&limit=25&searchText=NATION", 1, {"team/COUNTRY"}},
      {"offset=0&limit=25&type=columnNameRegex", 1, {"EMAIL"}},
      {"offset=5&limit=25", 3, {}},
  };
  for (const Search& s : searches) {
    SCOPED_TRACE(s.query);
    Reply found = get("/sdd/classifier?" + s.query);
    ASSERT_EQ(found.status, 200) << found.body;
    EXPECT_EQ(found["count"], Value(s.count));
    std::vector<std::string> hits;
    for (const Value& hit : found["hits"].asArray()) hits.emplace_back(at(hit, "name").asString());
    EXPECT_EQ(hits, s.hits);
  }
  // An unknown sortField and a non-numeric offset are both refused (400).
  expectErrorRecord(get("/sdd/classifier?offset=0&limit=25&sortField=color"), 400);
  expectErrorRecord(get("/sdd/classifier?offset=zero&limit=25"), 400);

  // Template classifiers may be given as objects with a name or as bare names.
  ASSERT_EQ(
      post("/sdd/template",
           R"({"name":"PII","displayName":"PII","classifiers":[{"name":"EMAIL"},"ACCOUNT_NUMBER"],"sampleSize":100})")
          .status,
      200);
  ASSERT_EQ(post("/sdd/template", R"({"name":"Accounts","classifiers":[{"name":"ACCOUNT_NUMBER"}]})").status, 200);
  // sampleSize as a string is refused (400). The name "global" is already taken (409) before any
  // template of that name is saved here.
  expectErrorRecord(post("/sdd/template", R"({"name":"T","sampleSize":"100"})"), 400);
  expectErrorRecord(post("/sdd/template", R"({"name":"global"})"), 409);

  // Every member the client decodes has its type: ids and sizes are integers.
  Reply pii = get("/sdd/template/PII");
  EXPECT_TRUE(pii["id"].isInt());
  EXPECT_EQ(pii["sampleSize"], Value(100));
  EXPECT_TRUE(at(pii["createdBy"], "email").isString());
  // The bare name "ACCOUNT_NUMBER" comes back expanded with that classifier's description.
  EXPECT_EQ(at(pii["classifiers"].asArray().at(1), "description"), Value("accounts"));

  // Naming two classifiers matches one template, and naming one matches two. So a template must
  // hold every listed classifier to match.
  Reply both = get("/sdd/template?offset=0&limit=25&classifiers=ACCOUNT_NUMBER,EMAIL");
  EXPECT_EQ(both["count"], Value(1));
  EXPECT_EQ(get("/sdd/template?offset=0&limit=25&classifiers=ACCOUNT_NUMBER")["count"], Value(2));
  EXPECT_EQ(get("/sdd/template/global")["classifiers"].asArray().size(), 3U);

  // A classifier used by a template cannot be deleted (409) until the template is gone. In delete,
  // the slash name arrives as one escaped segment.
  expectErrorRecord(del("/sdd/classifier/EMAIL"), 409);  // used by PII
  EXPECT_EQ(del("/sdd/template/PII").status, 200);
  EXPECT_EQ(del("/sdd/classifier/EMAIL").status, 200);
  EXPECT_EQ(del("/sdd/classifier/team%2FCOUNTRY").status, 200);
  EXPECT_EQ(get("/sdd/classifier?offset=0&limit=25")["count"], Value(1));
  expectErrorRecord(del("/sdd/template/PII"), 404);
}

TEST_F(ResourcesTest, SddRuns) {
  // The fixture's server is stopped so it can restart on a seeded state.
  stop();
  State seeded;
  ASSERT_TRUE(seedSample(seeded).ok());
  // The source count is read before the state is moved into start().
  const int64_t sources = static_cast<int64_t>(seeded.sourceOwner.size());
  start(std::move(seeded));

  // all:true starts one job for each data source in the seeded state.
  EXPECT_EQ(post("/sdd/run", R"({"all":true})")["jobCount"], Value(sources));

  // With wait -1 the dry run answers with finished statuses, one member per requested source.
  Reply run = post("/sdd/run", R"({"dryRun":true,"wait":-1,"template":"PII_TEMPLATE",
                                  "sources":["postgres-analytics orders","snowflake-finance ledger"]})");
  ASSERT_EQ(run.status, 200) << run.body;
  EXPECT_THAT(memberNames(run.json), ElementsAre("postgres-analytics orders", "snowflake-finance ledger"));
  const Value& status = at(run.json, "postgres-analytics orders");
  EXPECT_TRUE(at(status, "id").isString());
  EXPECT_EQ(at(status, "state"), Value("completed"));
  EXPECT_EQ(at(at(status, "output"), "classifiers"), Value(formats::Array{"EMAIL_COLUMN_NAME", "US_SSN"}));

  // A dry run takes no job ids; a real run does.
  const Value dryId = at(status, "id");
  // A later dry run for the same source reports the same id as the earlier one. Two real runs get
  // different ids.
  EXPECT_EQ(at(at(post("/sdd/run", R"({"dryRun":true,"sources":["postgres-analytics orders"]})").json,
                  "postgres-analytics orders"),
               "id"),
            dryId);
  Reply real = post("/sdd/run", R"({"dryRun":false,"sources":["postgres-analytics orders"]})");
  Reply next = post("/sdd/run", R"({"dryRun":false,"sources":["postgres-analytics orders"]})");
  EXPECT_NE(at(at(real.json, "postgres-analytics orders"), "id"), at(at(next.json, "postgres-analytics orders"), "id"));

  // An unknown source or template is 404. An empty sources list and a non-boolean "all" are 400.
  expectErrorRecord(post("/sdd/run", R"({"sources":["no such source"]})"), 404);
  expectErrorRecord(post("/sdd/run", R"({"dryRun":true,"template":"NOPE","sources":["postgres-analytics orders"]})"),
                    404);
  expectErrorRecord(post("/sdd/run", R"({"sources":[]})"), 400);
  expectErrorRecord(post("/sdd/run", R"({"all":"yes"})"), 400);
}

TEST_F(ResourcesTest, FurtherEndpoints) {
  Reply user = get("/bim/rpc/user/current");
  EXPECT_EQ(user.status, 200);
  EXPECT_TRUE(user["email"].isString());

  // A tag named in a classifier's config later shows up in /tag.
  ASSERT_EQ(post("/sdd/classifier", R"({"name":"C","type":"builtIn","config":{"tags":["Custom.Tag"]}})").status, 200);
  Reply tags = get("/tag");
  ASSERT_TRUE(tags.json.isArray()) << tags.body;
  std::vector<std::string> names;
  for (const Value& tag : tags.json.asArray()) names.emplace_back(at(tag, "name").asString());
  EXPECT_THAT(names, ::testing::Contains("Custom.Tag"));

  // detectRemoteChanges answers 200 both to POST with an empty object and to PUT with an empty
  // body.
  EXPECT_EQ(post("/dataSource/detectRemoteChanges", "{}").status, 200);
  EXPECT_EQ(put("/dataSource/detectRemoteChanges", "").status, 200);
}

// Every dry run answers as the real request would, and leaves the state
// exactly as it was.
TEST_F(ResourcesTest, DryRunsChangeNothing) {
  stop();
  State seeded;
  ASSERT_TRUE(seedSample(seeded).ok());
  start(std::move(seeded));
  // The full state before any request. Each dry run below is compared against it.
  const std::string before = snapshot();

  struct Request {
    std::string method;
    std::string path;
    std::string body;
  };
  // The list covers saves that update and create, soft and hard deletes, and an SDD run, across
  // every resource kind.
  const std::vector<Request> requests = {
      {"POST", "/api/v2/data?dryRun=true&wait=-1",
       R"({"connectionKey":"postgres-analytics","connection":{"handler":"PostgreSQL","port":1},"sources":["postgres-analytics new"]})"},
      {"POST", "/api/v2/data?dryRun=true&wait=-1", R"({"connectionKey":"fresh","connection":{"handler":"MySQL"}})"},
      {"DELETE", "/api/v2/data/postgres-analytics?dryRun=true", ""},
      {"POST", "/api/v2/policy?dryRun=true&reCertify=true",
       R"({"name":"Conditional Masking","policyKey":"data conditional masking","type":"data"})"},
      {"POST", "/api/v2/policy?dryRun=true&reCertify=false", R"({"name":"New policy"})"},
      {"DELETE", "/api/v2/policy/data%20conditional%20masking?dryRun=true", ""},
      {"POST", "/api/v2/project?dryRun=true&deleteDataSourcesOnWorkspaceDelete=true",
       R"({"name":"Fraud Analysis","projectKey":"fraud analysis"})"},
      {"DELETE", "/api/v2/project/fraud%20analysis?dryRun=true&hardDelete=false", ""},
      {"DELETE", "/api/v2/project/fraud%20analysis?dryRun=true&hardDelete=true", ""},
      {"POST", "/api/v2/purpose?dryRun=true&reAcknowledgeRequired=true", R"({"name":"Fraud Detection"})"},
      {"DELETE", "/api/v2/purpose/Fraud%20Detection?dryRun=true", ""},
      {"POST", "/sdd/run", R"({"dryRun":true,"wait":-1,"sources":["postgres-analytics orders"]})"},
  };
  for (const Request& r : requests) {
    SCOPED_TRACE(r.method + " " + r.path);
    Reply reply = call(r.method, r.path, r.body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    // Comparing after every request pins a change on the one request that made it.
    EXPECT_EQ(snapshot(), before);
  }
  // The dry-run answers tell what would happen.
  EXPECT_EQ(call("DELETE", "/api/v2/data/postgres-analytics?dryRun=true")["deleted"].asArray().size(), 3U);
  // A dry-run delete of postgres-analytics names three deleted sources. A dry-run save of "Fraud
  // Detection" with no subpurposes names two purposes as removed.
  EXPECT_EQ(call("POST", "/api/v2/purpose?dryRun=true", R"({"name":"Fraud Detection"})")["removed"].asArray().size(),
            2U);
}

TEST_F(ResourcesTest, BenchSeedClonesEveryDataSource) {
  stop();
  State state;
  // 120 data sources come back under three connection keys in the list, while the clone holds one
  // entry per data source.
  ASSERT_TRUE(seedBenchDataSources(state, 120).ok());
  start(std::move(state));
  EXPECT_THAT(get("/api/v2/data/list").strings(), ElementsAre("bench-0000", "bench-0001", "bench-0002"));
  Reply clone = get("/api/v2/data/clone");
  ASSERT_EQ(clone.status, 200);
  ASSERT_TRUE(clone.json.isObject());
  EXPECT_EQ(clone.json.asObject().size(), 120U);
  // About 5 KB a data source, so that benchmarks move realistic volumes.
  EXPECT_GT(clone.body.size(), 120U * 4000);
  EXPECT_LT(clone.body.size(), 120U * 7000);
}

}  // namespace
}  // namespace zelvan::sandbox::testing

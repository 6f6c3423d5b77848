// The SDD classifier and template groups against the scripted test server:
// one table for both, with the exact request each command sends (or that it
// sends none), what it prints and how it fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/e2e.h"
#include "support/test_server.h"

namespace zelvan::test {
namespace {

using ::testing::StartsWith;

struct Sent {
  std::string method, path, query, body;
};

// One command run and everything checked about it. The rows in rows() use designated initializers,
// which C++ requires in declaration order. That is why "template save from standard input" sets
// .out before .stdinText, and the 404 row sets .err before .replyStatus.
struct Row {
  std::string name;
  // Placeholders are replaced anywhere inside a token by expandText, not only when they are the
  // whole token.
  std::vector<std::string> args;  // "{file}": the request file; "{dir}": a directory
  // The request fields are compared one by one with the single request the server records. An
  // empty method instead means no route is registered and no request may be recorded.
  Sent want;                      // method "": no request may be sent
  // Used only when want.method is set. The default "{}" hands the command an empty JSON object.
  std::string reply = "{}";       // the answer's JSON body
  std::string out;                // standard output, exactly ("{file}" as above)
  // Compared as a prefix, so a row can stop before a parser-specific tail, as "Error: template: "
  // and the "--offset" rows do.
  std::string err;                // "": success; else standard error starts with it, exit status 1
  // Checked both ways: true requires "Usage:" in standard error and false forbids it. It is only
  // consulted when err is non-empty.
  bool usage = false;             // the usage text follows the error
  // Given to the run as standard input. The rows that pass "-" as the file read the request from
  // it.
  std::string stdinText;
  int replyStatus = 200;
  // Compared exactly whenever err is empty, so by default a successful run must write nothing to
  // standard error.
  std::string warning;  // standard error of a successful run
};

// The body expected from the request file the test writes ("name: X\nflag: on\n"). The expectation
// is that keys come out in sorted order and the YAML "on" is sent as JSON true.
const char* const kBody = R"({"flag":true,"name":"X"})";

// Two classifiers of forty, one without a description.
const char* const kClassifierPage =
    R"({"count":40,"hits":[{"name":"EMAIL","description":"e-mail addresses","type":"regex","id":3},)"
    R"({"name":"US_SSN","type":"builtIn"}]})";

// Three complete templates, as the server describes them.
const char* const kTemplatePage =
    R"({"count":3,"hits":[)"
    R"({"id":1,"name":"PII","displayName":"PII","description":"personal data","sampleSize":100,)"
    R"("classifiers":[{"name":"EMAIL","description":"e-mail"}],"createdBy":{"id":1,"name":"A","email":"a@x"}},)"
    R"({"id":2,"name":"Accounts","description":"account numbers","classifiers":[],"createdBy":null},)"
    R"({"id":3,"name":"Bare","description":"","sampleSize":null,"createdAt":"2024-01-01"}]})";

// Builds the table in three groups: runs that succeed, runs refused before any request, and runs
// that fail on the answer. Expected queries list their keys alphabetically, because the query is
// compared as one string. For example, "a b&c" is expected as searchText=a+b%26c and "Bar,Baz" as
// classifiers=Bar%2CBaz. A repeated --classifiers must produce the same comma list as a single
// one.
std::vector<Row> rows() {
  // Paths differ by command: update keeps a "/" in the name as separate segments, delete escapes
  // it as %2F, and get escapes bytes and dot segments. The standard-input row expects the
  // leading-zero YAML integer 010 to be sent as 8.
  return {
      // Search: the query carries offset and limit always, the rest when set.
      {.name = "classifier search",
       .args = {"sdd", "classifier", "search"},
       .want = {"GET", "/sdd/classifier", "limit=25&offset=0"},
       .reply = kClassifierPage,
       .out = "Searching all classifiers...\nEMAIL\te-mail addresses\nUS_SSN\t\nDisplaying 2 of 40 classifiers\n"},
      {.name = "classifier search with every flag",
       .args = {"sdd", "classifier", "ls", "a b&c", "--type", "builtIn", "-s", "displayName", "--order", "desc",
                "--offset", "-10", "--limit", "0"},
       .want = {"GET", "/sdd/classifier",
                "limit=0&offset=-10&searchText=a+b%26c&sortField=displayName&sortOrder=desc&type=builtIn"},
       .reply = R"({"count":5,"hits":[]})",
       .out = "Searching all classifiers...\nNo Classifiers found\n"},
      {.name = "classifier search answer without its list",
       .args = {"sdd", "classifier", "list"},
       .want = {"GET", "/sdd/classifier", "limit=25&offset=0"},
       .reply = R"({"count":5})",
       .out = "Searching all classifiers...\nNo Classifiers found\n"},
      {.name = "classifier search as json",
       .args = {"sdd", "classifier", "search", "-o", "json"},
       .want = {"GET", "/sdd/classifier", "limit=25&offset=0"},
       .reply = R"({"count":1.50,"hits":[]})",
       .out = "{\n    \"count\": 1.50,\n    \"hits\": []\n}\n"},
      {.name = "template search",
       .args = {"sdd", "template", "search", "--classifiers=Bar,Baz"},
       .want = {"GET", "/sdd/template", "classifiers=Bar%2CBaz&limit=25&offset=0"},
       .reply = kTemplatePage,
       .out = "Searching all templates...\nPII\tpersonal data\nAccounts\taccount numbers\nBare\t\n"
              "Displaying 3 of 3 templates\n"},
      {.name = "template search with repeated classifiers",
       .args = {"sdd", "template", "ls", "foo", "--classifiers", "Bar", "--classifiers", "Baz", "--sort", "name"},
       .want = {"GET", "/sdd/template", "classifiers=Bar%2CBaz&limit=25&offset=0&searchText=foo&sortField=name"},
       .reply = R"({"count":0,"hits":null})",
       .out = "Searching all templates...\nNo Templates found\n"},
      {.name = "template search through a template",
       .args = {"sdd", "template", "list", "-o", "yaml", "--outputTemplate", "{{range .hits}}{{.name}} {{end}}"},
       .want = {"GET", "/sdd/template", "limit=25&offset=0"},
       .reply = kTemplatePage,
       .out = "PII Accounts Bare \n"},

      // Create, update, get, delete, global.
      {.name = "classifier create",
       .args = {"sdd", "classifier", "create", "{file}"},
       .want = {"POST", "/sdd/classifier", "", kBody},
       .out = "Creating classifier from {file}...\nCreate successful.\n"},
      {.name = "template save from standard input",
       .args = {"sdd", "template", "save", "-"},
       .want = {"POST", "/sdd/template", "", R"({"sampleSize":8})"},
       .out = "Creating template from -...\nCreate successful.\n",
       .stdinText = "sampleSize: 010\n"},
      {.name = "classifier update: a name with / is several segments; a third argument is ignored",
       .args = {"sdd", "classifier", "update", "team/EMAIL", "{file}", "ignored"},
       .want = {"PUT", "/sdd/classifier/team/EMAIL", "", kBody},
       .out = "Updating classifier team/EMAIL from {file}...\nUpdate successful.\n"},
      {.name = "template update as yaml",
       .args = {"sdd", "template", "update", "T", "{file}", "-o", "yaml"},
       .want = {"PUT", "/sdd/template/T", "", kBody},
       .reply = R"({"name":"T","sampleSize":2.50})",
       .out = "name: T\nsampleSize: 2.5\n\n"},
      {.name = "classifier get: characters a URL cannot hold raw are encoded",
       .args = {"sdd", "classifier", "get", "a b?c#d%e\x01/caf\xc3\xa9"},
       .want = {"GET", "/sdd/classifier/a%20b%3Fc%23d%25e%01/caf%C3%A9"},
       .reply = R"({"name":"x","n":[1.0]})",
       .out = "Getting classifier a b?c#d%e\\x01/caf\xc3\xa9...\n{\n    \"name\": \"x\",\n    \"n\": [\n        1.0\n  "
              "  ]\n}\n"},
      {.name = "template get: dot segments are kept as names",
       .args = {"sdd", "template", "get", "./../a.b"},
       .want = {"GET", "/sdd/template/%2E/%2E%2E/a.b"},
       .reply = R"({})",
       .out = "Getting template ./../a.b...\n{}\n"},
      {.name = "classifier get as yaml",
       .args = {"sdd", "classifier", "get", "EMAIL", "-o", "yaml"},
       .want = {"GET", "/sdd/classifier/EMAIL"},
       .reply = R"({"name":"EMAIL","type":"regex","active":"yes"})",
       .out = "active: \"yes\"\nname: EMAIL\ntype: regex\n\n"},
      {.name = "template get: a template alone changes nothing",
       .args = {"sdd", "template", "get", "T", "--outputTemplate", "{{.name}}"},
       .want = {"GET", "/sdd/template/T"},
       .reply = R"({"name":"T"})",
       .out = "Getting template T...\n{\n    \"name\": \"T\"\n}\n",
       .warning = "Warning: --outputTemplate has no effect without -o json or -o yaml\n"},
      {.name = "classifier delete: the name is one escaped segment",
       .args = {"sdd", "classifier", "delete", "team/EMAIL 2"},
       .want = {"DELETE", "/sdd/classifier/team%2FEMAIL%202"},
       .out = "Deleting classifier team/EMAIL 2...\nDelete successful.\n"},
      {.name = "template delete as json",
       .args = {"sdd", "template", "delete", "a/b", "-o", "json"},
       .want = {"DELETE", "/sdd/template/a%2Fb"},
       .reply = R"({"deleted":"a/b"})",
       .out = "{\n    \"deleted\": \"a/b\"\n}\n"},
      {.name = "template global ignores its arguments",
       .args = {"sdd", "template", "global", "extra", "args"},
       .want = {"GET", "/sdd/template/global"},
       .reply = R"({"name":"global","sampleSize":100})",
       .out = "Getting global template...\n{\n    \"name\": \"global\",\n    \"sampleSize\": 100\n}\n"},

      // Refused before any request.
      {.name = "search with two texts",
       .args = {"sdd", "template", "search", "a", "b"},
       .err = "Error: accepts at most 1 arg(s), received 2\n",
       .usage = true},
      {.name = "get without a name",
       .args = {"sdd", "classifier", "get"},
       .err = "Error: accepts 1 arg(s), received 0\n",
       .usage = true},
      {.name = "delete with two names",
       .args = {"sdd", "template", "delete", "a", "b"},
       .err = "Error: accepts 1 arg(s), received 2\n",
       .usage = true},
      {.name = "update without a file",
       .args = {"sdd", "classifier", "update", "{file}"},
       .err = "Error: Not enough arguments passed\n",
       .usage = true},
      {.name = "update with a missing file",
       .args = {"sdd", "template", "update", "T", "missing.yaml"},
       .err = "Error: path: missing.yaml does not exist\n",
       .usage = true},
      {.name = "create with two files",
       .args = {"sdd", "template", "create", "{file}", "{file}"},
       .err = "Error: Must specify only one file path\n",
       .usage = true},
      {.name = "order in another letter case",
       .args = {"sdd", "classifier", "search", "--order", "ASC"},
       .err = "Error: invalid argument \"ASC\" for \"--order\" flag: allowed values are: asc, desc\n",
       .usage = true},
      {.name = "sort field outside the list",
       .args = {"sdd", "template", "search", "-s", "Name"},
       .err = "Error: invalid argument \"Name\" for \"-s, --sort\" flag: allowed values are: id, name, displayName, "
              "type, createdAt, updatedAt\n",
       .usage = true},
      {.name = "type outside the list",
       .args = {"sdd", "classifier", "search", "--type", "regexp"},
       .err = "Error: invalid argument \"regexp\" for \"--type\" flag: allowed values are: regex, columnNameRegex, "
              "dictionary, builtIn\n",
       .usage = true},
      {.name = "offset not an integer",
       .args = {"sdd", "template", "search", "--offset", "1.5"},
       .err = "Error: invalid argument \"1.5\" for \"--offset\" flag: ",
       .usage = true},
      {.name = "limit beyond 64 bits",
       .args = {"sdd", "classifier", "search", "--limit", "9223372036854775808"},
       .err = "Error: invalid argument \"9223372036854775808\" for \"--limit\" flag: ",
       .usage = true},
      {.name = "output template that does not parse",
       .args = {"sdd", "classifier", "get", "X", "-o", "json", "--outputTemplate", "{{.name"},
       .err = "Error: template: ",
       .usage = true},
      {.name = "update from a directory",
       .args = {"sdd", "classifier", "update", "X", "{dir}"},
       .out = "Updating classifier X from {dir}...\n",
       .err = "Error: read {dir}: ",
       .usage = true},
      {.name = "create from a file with an unset variable",
       .args = {"sdd", "classifier", "create", "-"},
       .out = "Creating classifier from -...\n",
       .err = "Error: template: -:1:",
       .usage = true,
       .stdinText = "pw: '{{EnvVar \"ZELVAN_E2E_UNSET\"}}'\n"},

      // Answers that fail after the request.
      {.name = "template search hit of the wrong shape",
       .args = {"sdd", "template", "search"},
       .want = {"GET", "/sdd/template", "limit=25&offset=0"},
       .reply = R"({"count":1,"hits":[{"name":"T","sampleSize":"100"}]})",
       .out = "Searching all templates...\n",
       .err = "Error: json: cannot unmarshal string into field templateInfo.sampleSize of type int64\n",
       .usage = true},
      {.name = "template search: a nested record of the wrong shape",
       .args = {"sdd", "template", "search"},
       .want = {"GET", "/sdd/template", "limit=25&offset=0"},
       .reply = R"({"count":1,"hits":[{"name":"T","createdBy":{"id":"7"}}]})",
       .out = "Searching all templates...\n",
       .err = "Error: json: cannot unmarshal string into field createdByInfo.id of type int64\n",
       .usage = true},
      {.name = "template search: classifiers not a list",
       .args = {"sdd", "template", "search"},
       .want = {"GET", "/sdd/template", "limit=25&offset=0"},
       .reply = R"({"count":1,"hits":[{"name":"T","classifiers":{"name":"A"}}]})",
       .out = "Searching all templates...\n",
       .err = "Error: json: cannot unmarshal object into field templateInfo.classifiers of type []classifierInfo\n",
       .usage = true},
      {.name = "classifier search: hits not a list",
       .args = {"sdd", "classifier", "search"},
       .want = {"GET", "/sdd/classifier", "limit=25&offset=0"},
       .reply = R"({"count":1,"hits":"EMAIL"})",
       .out = "Searching all classifiers...\n",
       .err = "Error: json: cannot unmarshal string into field searchRes.hits of type []classifierInfo\n",
       .usage = true},
      {.name = "classifier search: answer not an object",
       .args = {"sdd", "classifier", "search"},
       .want = {"GET", "/sdd/classifier", "limit=25&offset=0"},
       .reply = R"([{"name":"EMAIL"}])",
       .out = "Searching all classifiers...\n",
       .err = "Error: json: cannot unmarshal array into value of type searchRes\n",
       .usage = true},
      {.name = "classifier search: answer not JSON",
       .args = {"sdd", "classifier", "search"},
       .want = {"GET", "/sdd/classifier", "limit=25&offset=0"},
       .reply = R"({"count":)",
       .out = "Searching all classifiers...\n",
       .err = "Error: unexpected end of JSON input\n",
       .usage = true},
      {.name = "server error record: no usage",
       .args = {"sdd", "template", "get", "T"},
       .want = {"GET", "/sdd/template/T"},
       .reply = R"({"statusCode":404,"error":"Not Found","message":"no template named \"T\""})",
       .out = "Getting template T...\n",
       .err = "Error: status code: 404\tmessage: no template named \"T\"\n",
       .replyStatus = 404},
  };
}

// Replaces every "{file}" and then every "{dir}" in a copy of text. Each search restarts from the
// start, so a replacement must not itself contain its placeholder, or the loop never ends.
// Example: "Error: read {dir}: " with dir "dir" gives "Error: read dir: ".
std::string expandText(std::string text, const std::string& file, const std::string& dir) {
  // 6 is the length of "{file}".
  for (size_t pos; (pos = text.find("{file}")) != std::string::npos;) text.replace(pos, 6, file);
  // 5 is the length of "{dir}".
  for (size_t pos; (pos = text.find("{dir}")) != std::string::npos;) text.replace(pos, 5, dir);
  return text;
}

// Every row gets a fresh server and a fresh run, so no route, file or recorded request carries
// over to the next row. SCOPED_TRACE adds the row name to each failure message.
TEST(SddObjects, RequestsOutputAndErrors) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    TestServer srv;
    // With no method there is no route. The check further down then requires that the server
    // recorded nothing.
    if (row.want.method.empty()) {
      srv.allowUnmatched();
    } else {
      // Only the expected method and path get a route, answered with the row's status and body as
      // JSON.
      srv.on(row.want.method, row.want.path).reply(row.replyStatus, row.reply, "application/json");
    }
    ZelvanRun z;
    z.useServer(srv.url());
    const std::string file = "req.yaml";
    const std::string dir = "dir";
    (void)z.home().write(file, "name: X\nflag: on\n");
    // The directory that the "update from a directory" row passes in place of a request file.
    std::filesystem::create_directory(std::filesystem::path(z.home().path()) / dir);
    std::vector<std::string> args;
    // Placeholders are expanded in every argument before the run.
    for (const std::string& a : row.args) args.push_back(expandText(a, file, dir));

    RunResult r = z.run(args, row.stdinText);
    // Standard output is compared exactly even for failing rows. A command that fails after its
    // progress line must print exactly that line, e.g. "Updating classifier X from dir...\n".
    EXPECT_EQ(r.out, expandText(row.out, file, dir));
    if (row.err.empty()) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, row.warning);
    } else {
      EXPECT_EQ(r.status, 1);
      // A prefix match on the expanded text, since error tails such as parser messages vary.
      EXPECT_THAT(r.err, StartsWith(expandText(row.err, file, dir)));
      // Streaming r.err prints the whole standard error when the usage check fails.
      EXPECT_EQ(r.err.find("Usage:") != std::string::npos, row.usage) << r.err;
    }
    // Rows without a request stop here: nothing may have reached the server.
    if (row.want.method.empty()) {
      EXPECT_TRUE(srv.requests().empty());
      continue;
    }
    // ASSERT_EQ returns from the whole test body, so a row that sends zero or two requests also
    // skips every row after it.
    ASSERT_EQ(srv.requests().size(), 1U);
    RecordedRequest got = srv.lastRequest();
    EXPECT_EQ(got.method, row.want.method);
    EXPECT_EQ(got.path, row.want.path);
    EXPECT_EQ(got.query, row.want.query);
    EXPECT_EQ(got.body, row.want.body);
    // Every request must carry the bearer key test-key, including those whose answer then fails.
    EXPECT_EQ(got.header("Authorization"), "Bearer test-key");
  }
}

}  // namespace
}  // namespace zelvan::test

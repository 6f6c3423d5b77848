// The purpose and datasource command groups against the scripted test server:
// the exact request each command sends, and what it prints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/e2e.h"
#include "support/net.h"
#include "support/test_server.h"

namespace zelvan::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// What the server must receive: the method, the percent-encoded path, the raw query string and the
// body; in the table the query parameters always appear in alphabetical order.
struct Sent {
  std::string method, path, query, body;
};

// One command run against the test server: its arguments, the request expected, the JSON the
// server answers with, and what zelvan must print.
struct CommandCase {
  std::string name;
  std::vector<std::string> args;  // "{file}" stands for the request file's path
  Sent want;
  std::string reply;  // JSON answer body
  std::string out;    // expected standard output ("{file}" as above)
  // Text fed to standard input; the commands given "-" as the file read their request from it.
  std::string stdinText;
  std::string err{};  // standard error (the run succeeds)
};

// Replaces only arguments that are exactly "{file}"; an argument merely containing it is kept as
// it is.
std::vector<std::string> expand(const std::vector<std::string>& args, const std::string& file) {
  std::vector<std::string> out;
  for (const std::string& a : args) out.push_back(a == "{file}" ? file : a);
  return out;
}

// Replaces every "{file}" in the text, e.g. "Saving purpose from {file}...\n" becomes "Saving
// purpose from /home/x/req.yaml...\n" for that path.
std::string expandText(std::string text, const std::string& file) {
  for (size_t pos; (pos = text.find("{file}")) != std::string::npos;) text.replace(pos, 6, file);
  return text;
}

// Three purposes, two named B. The plain listing prints names in answer order, B A B, while json
// and yaml build a name-to-id object where the later B (id 9) wins and keys come out sorted: {"A":
// 8, "B": 9}.
const char* const kPurposes = R"({"count":3,"purposes":[{"id":7,"name":"B"},{"id":8,"name":"A"},{"id":9,"name":"B"}]})";

// The request file "name: P\nflag: on\n" must arrive as {"flag":true,"name":"P"}: YAML "on"
// becomes true and the keys are sorted. Stdin text is converted the same way, e.g. "x: 1\n"
// becomes {"x":1}.
std::vector<CommandCase> commandCases() {
  return {
      {"purpose save",
       {"purpose", "save", "{file}"},
       {"POST", "/api/v2/purpose", "dryRun=false&reAcknowledgeRequired=false", R"({"flag":true,"name":"P"})"},
       "{}",
       "Saving purpose from {file}...\nSave successful.\n"},
      {"purpose create with flags",
       {"purpose", "create", "-d", "--reAcknowledge", "{file}"},
       {"POST", "/api/v2/purpose", "dryRun=true&reAcknowledgeRequired=true", R"({"flag":true,"name":"P"})"},
       "{}",
       "Saving purpose from {file}...\nSave successful.\n"},
      {"purpose update from stdin",
       {"purpose", "update", "-"},
       {"POST", "/api/v2/purpose", "dryRun=false&reAcknowledgeRequired=false", R"({"x":1})"},
       "{}",
       "Saving purpose from -...\nSave successful.\n",
       "x: 1\n"},
      {"purpose delete",
       {"purpose", "delete", "Purpose Hierarchy.Child 1"},
       {"DELETE", "/api/v2/purpose/Purpose%20Hierarchy.Child%201", "dryRun=false", ""},
       "{}",
       "Deleting purpose: Purpose Hierarchy.Child 1...\nDelete successful.\n"},
      {"purpose delete as json",
       {"purpose", "delete", "-d", "p", "-o", "json"},
       {"DELETE", "/api/v2/purpose/p", "dryRun=true", ""},
       R"({"deleted":[1.50]})",
       "{\n    \"deleted\": [\n        1.50\n    ]\n}\n"},
      {"purpose list",
       {"purpose", "list"},
       {"GET", "/governance/purpose", "noLimit=true", ""},
       kPurposes,
       "Listing all purposes...\nB\nA\nB\n"},
      {"purpose ls as json",
       {"purpose", "ls", "-o", "json"},
       {"GET", "/governance/purpose", "noLimit=true", ""},
       kPurposes,
       "{\n    \"A\": 8,\n    \"B\": 9\n}\n"},
      {"purpose list as yaml",
       {"purpose", "list", "-o", "yaml"},
       {"GET", "/governance/purpose", "noLimit=true", ""},
       kPurposes,
       "A: 8\nB: 9\n\n"},
      {"purpose list verbose beats yaml",
       {"purpose", "list", "-v", "-o", "yaml"},
       {"GET", "/governance/purpose", "noLimit=true", ""},
       kPurposes,
       "Flag --verbose has been deprecated, Use --output instead.\n{\n    \"A\": 8,\n    \"B\": 9\n}\n"},
      {"purpose list with a template alone prints the names",
       {"purpose", "list", "--outputTemplate", "{{.count}}"},
       {"GET", "/governance/purpose", "noLimit=true", ""},
       kPurposes,
       "Listing all purposes...\nB\nA\nB\n",
       "",
       "Warning: --outputTemplate has no effect without -o json or -o yaml\n"},
      {"purpose list template sees the name-to-id object",
       {"purpose", "list", "-o", "yaml", "--outputTemplate", "{{.A}} {{.B}} {{.count}}"},
       {"GET", "/governance/purpose", "noLimit=true", ""},
       kPurposes,
       "8 9 <no value>\n"},
      {"datasource list keys template over the list",
       {"datasource", "list", "keys", "-o", "json", "--outputTemplate", "{{range .}}{{.}},{{end}}"},
       {"GET", "/api/v2/data/list", "", ""},
       R"(["b","a"])",
       "b,a,\n"},
      {"datasource list keys through the output functions",
       {"datasource", "list", "keys", "-o", "json", "--outputTemplate",
        R"({{join ", " .}} {{json .}}{{"\n"}}{{range .}}{{tablerow . (truncate 4 .)}}{{end}})"},
       {"GET", "/api/v2/data/list", "", ""},
       R"(["pg-sales","a"])",
       "pg-sales, a [\"pg-sales\",\"a\"]\npg-sales  p...\na         a\n"},
      {"datasource save template ending in a line break gets no second one",
       {"datasource", "save", "{file}", "-o", "json", "--outputTemplate", "{{.count}} {{.small}}{{\"\\n\"}}"},
       {"POST", "/api/v2/data", "dryRun=false&wait=-1", R"({"flag":true,"name":"P"})"},
       R"({"count":1234567,"small":42})",
       "1.234567e+06 42\n"},
      {"purpose list empty",
       {"purpose", "list"},
       {"GET", "/governance/purpose", "noLimit=true", ""},
       R"({"count":0,"purposes":[]})",
       "Listing all purposes...\n\n"},
      {"datasource save",
       {"datasource", "save", "{file}"},
       {"POST", "/api/v2/data", "dryRun=false&wait=-1", R"({"flag":true,"name":"P"})"},
       "{}",
       "Saving data sources from {file}...\nSave successful.\n"},
      {"datasource save with flags",
       {"datasource", "save", "{file}", "-w", "10", "-d"},
       {"POST", "/api/v2/data", "dryRun=true&wait=10", R"({"flag":true,"name":"P"})"},
       "{}",
       "Saving data sources from {file}...\nSave successful.\n"},
      {"datasource create negative wait",
       {"datasource", "create", "--wait", "-5", "{file}"},
       {"POST", "/api/v2/data", "dryRun=false&wait=-5", R"({"flag":true,"name":"P"})"},
       "{}",
       "Saving data sources from {file}...\nSave successful.\n"},
      {"datasource save as yaml",
       {"datasource", "update", "{file}", "-o", "yaml"},
       {"POST", "/api/v2/data", "dryRun=false&wait=-1", R"({"flag":true,"name":"P"})"},
       R"({"created":["t2","t10"],"count":2})",
       "count: 2\ncreated:\n- t2\n- t10\n\n"},
      {"datasource delete",
       {"datasource", "delete", "a/b c"},
       {"DELETE", "/api/v2/data/a%2Fb%20c", "dryRun=false", ""},
       "{}",
       "Deleting all data sources for connection key: a/b c...\nDelete successful.\n"},
      {"datasource delete non-ascii and percent",
       {"datasource", "delete", "-d", "caf\xc3\xa9 100%"},
       {"DELETE", "/api/v2/data/caf%C3%A9%20100%25", "dryRun=true", ""},
       "{}",
       "Deleting all data sources for connection key: caf\xc3\xa9 100%...\nDelete successful.\n"},
      {"datasource delete of a dot-dot key stays on that key",
       {"datasource", "delete", ".."},
       {"DELETE", "/api/v2/data/%2E%2E", "dryRun=false", ""},
       "{}",
       "Deleting all data sources for connection key: .....\nDelete successful.\n"},
      {"datasource rename",
       {"datasource", "rename", "old key", "new&key"},
       {"POST", "/api/v2/data/old%20key", "", R"({"newConnectionKey":"new\u0026key"})"},
       "{}",
       "Renaming data source key from old key to new&key...\nRename successful.\n"},
      {"datasource rename to empty",
       {"datasource", "rename", "k", ""},
       {"POST", "/api/v2/data/k", "", R"({"newConnectionKey":""})"},
       "{}",
       "Renaming data source key from k to ...\nRename successful.\n"},
      {"datasource list keys",
       {"datasource", "list", "keys"},
       {"GET", "/api/v2/data/list", "", ""},
       R"(["b","a","10","9"])",
       "Listing all data source connection keys...\n10\n9\na\nb\n"},
      {"datasource ls keys object",
       {"datasource", "ls", "keys"},
       {"GET", "/api/v2/data/list", "", ""},
       R"({"zeta":1,"Alpha":2})",
       "Listing all data source connection keys...\nAlpha\nzeta\n"},
      {"datasource list keys verbose",
       {"datasource", "list", "keys", "-v", "-o", "yaml"},
       {"GET", "/api/v2/data/list", "", ""},
       R"(["b","a"])",
       "Flag --verbose has been deprecated, Use --output instead.\n[\n    \"b\",\n    \"a\"\n]\n"},
      {"datasource list sources",
       {"datasource", "list", "sources", "k/1"},
       {"GET", "/api/v2/data/list/k%2F1", "", ""},
       R"(["s2","s1"])",
       "Listing all data sources for: k/1...\ns1\ns2\n"},
      {"datasource list sources string answer",
       {"datasource", "list", "sources", "k"},
       {"GET", "/api/v2/data/list/k", "", ""},
       R"("just text")",
       "Listing all data sources for: k...\n\"just text\"\n"},
      // policy rows
      {"policy save",
       {"policy", "save", "{file}"},
       {"POST", "/api/v2/policy", "dryRun=false&reCertify=false", R"({"flag":true,"name":"P"})"},
       "{}",
       "Saving global policy from {file}...\nSave successful.\n"},
      {"policy create with flags",
       {"policy", "create", "-d", "--reCertify", "{file}"},
       {"POST", "/api/v2/policy", "dryRun=true&reCertify=true", R"({"flag":true,"name":"P"})"},
       "{}",
       "Saving global policy from {file}...\nSave successful.\n"},
      {"policy update from stdin as yaml",
       {"policy", "update", "-", "-o", "yaml"},
       {"POST", "/api/v2/policy", "dryRun=false&reCertify=false", R"({"x":"\u003c\u003e"})"},
       R"({"policyKey":"k","action":"created"})",
       "action: created\npolicyKey: k\n\n",
       "x: <>\n"},
      {"policy delete",
       {"policy", "delete", "data conditional masking"},
       {"DELETE", "/api/v2/policy/data%20conditional%20masking", "dryRun=false", ""},
       "{}",
       "Deleting global policy: data conditional masking...\nDelete successful.\n"},
      {"policy delete dry run as json",
       {"policy", "delete", "-d", "a/b", "-o", "json"},
       {"DELETE", "/api/v2/policy/a%2Fb", "dryRun=true", ""},
       R"({"deleted":true})",
       "{\n    \"deleted\": true\n}\n"},
      {"policy rename",
       {"policy", "rename", "old key", "new&key"},
       {"POST", "/api/v2/policy/old%20key", "", R"({"newPolicyKey":"new\u0026key"})"},
       "{}",
       "Renaming global policy key from old key to new&key...\nRename successful.\n"},
      {"policy list",
       {"policy", "list"},
       {"GET", "/api/v2/policy/list", "", ""},
       R"(["b","a"])",
       "Listing all global policy keys...\na\nb\n"},
      {"policy ls as json",
       {"policy", "ls", "-o", "json"},
       {"GET", "/api/v2/policy/list", "", ""},
       R"(["b","a"])",
       "[\n    \"b\",\n    \"a\"\n]\n"},
      {"policy keys verbose",
       {"policy", "keys", "--verbose"},
       {"GET", "/api/v2/policy/list", "", ""},
       R"({"z":1,"a":2})",
       "Flag --verbose has been deprecated, Use --output instead.\n{\n    \"z\": 1,\n    \"a\": 2\n}\n"},
      {"policy clone of nothing",
       {"policy", "clone", "out"},
       {"GET", "/api/v2/policy/clone", "promote=false", ""},
       "{}",
       "Cloning all global policies...\nNo global policies available to clone\n"},
      {"policy clone promoting",
       {"policy", "clone", "--promote", "out"},
       {"GET", "/api/v2/policy/clone", "promote=true", ""},
       "null",
       "Cloning all global policies...\nNo global policies available to clone\n"},
      // project rows
      {"project save",
       {"project", "save", "{file}"},
       {"POST", "/api/v2/project", "deleteDataSourcesOnWorkspaceDelete=false&dryRun=false",
        R"({"flag":true,"name":"P"})"},
       "{}",
       "Saving project from {file}...\nSave successful.\n"},
      {"project create with flags",
       {"project", "create", "--deleteWorkSpaceDataSources", "{file}", "-d"},
       {"POST", "/api/v2/project", "deleteDataSourcesOnWorkspaceDelete=true&dryRun=true",
        R"({"flag":true,"name":"P"})"},
       "{}",
       "Saving project from {file}...\nSave successful.\n"},
      {"project update from stdin as yaml",
       {"project", "update", "-", "-o", "yaml"},
       {"POST", "/api/v2/project", "deleteDataSourcesOnWorkspaceDelete=false&dryRun=false", R"({"name":"Fraud"})"},
       R"({"projectKey":"Fraud","action":"created"})",
       "action: created\nprojectKey: Fraud\n\n",
       "name: Fraud\n"},
      {"project delete disables",
       {"project", "delete", "databricks native project"},
       {"DELETE", "/api/v2/project/databricks%20native%20project", "dryRun=false&hardDelete=false", ""},
       "{}",
       "Disabling project: databricks native project...\nDisable successful.\n"},
      {"project hard delete",
       {"project", "delete", "--hardDelete", "-d", "a/b"},
       {"DELETE", "/api/v2/project/a%2Fb", "dryRun=true&hardDelete=true", ""},
       "{}",
       "Deleting project: a/b...\nDelete successful.\n"},
      {"project delete as json",
       {"project", "delete", "k", "-o", "json"},
       {"DELETE", "/api/v2/project/k", "dryRun=false&hardDelete=false", ""},
       R"({"action":"disabled"})",
       "{\n    \"action\": \"disabled\"\n}\n"},
      {"project rename",
       {"project", "rename", "old key", "new/key&"},
       {"POST", "/api/v2/project/old%20key", "", R"({"newProjectKey":"new/key\u0026"})"},
       "{}",
       "Renaming project key from old key to new/key&...\nRename successful.\n"},
      {"project list",
       {"project", "list"},
       {"GET", "/api/v2/project/list", "", ""},
       R"(["b","a","B"])",
       "Listing all project keys...\nB\na\nb\n"},
      {"project ls",
       {"project", "ls"},
       {"GET", "/api/v2/project/list", "", ""},
       R"([])",
       "Listing all project keys...\n\n"},
      {"project keys as yaml",
       {"project", "keys", "-o", "yaml"},
       {"GET", "/api/v2/project/list", "", ""},
       R"(["b","a"])",
       "- b\n- a\n\n"},
      {"project list verbose",
       {"project", "list", "--verbose"},
       {"GET", "/api/v2/project/list", "", ""},
       R"(["b","a"])",
       "Flag --verbose has been deprecated, Use --output instead.\n[\n    \"b\",\n    \"a\"\n]\n"},
  };
}

// Each case gets a fresh server and home, so nothing carries over between rows; the server answers
// only the expected method and path.
TEST(Resources, RequestsAndOutput) {
  for (const CommandCase& c : commandCases()) {
    SCOPED_TRACE(c.name);
    TestServer srv;
    srv.on(c.want.method, c.want.path).reply(200, c.reply, "application/json");
    ZelvanRun z;
    z.useServer(srv.url());
    // Written before every run, so each "{file}" case sends the same converted body.
    std::string file = z.home().write("req.yaml", "name: P\nflag: on\n");
    // Arguments are expanded with this run's file path; stdinText is empty for most rows.
    RunResult r = z.run(expand(c.args, file), c.stdinText);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, expandText(c.out, file));
    // Exactly one request per command; a retry or an extra call fails here.
    ASSERT_EQ(srv.requests().size(), 1u);
    RecordedRequest got = srv.lastRequest();
    EXPECT_EQ(got.method, c.want.method);
    EXPECT_EQ(got.path, c.want.path);
    EXPECT_EQ(got.query, c.want.query);
    EXPECT_EQ(got.body, c.want.body);
    // useServer is called without a key here, and every request must still carry the bearer key
    // test-key.
    EXPECT_EQ(got.header("Authorization"), "Bearer test-key");
  }
}

// A run that must fail before any request is sent: the start of its stderr, whether usage text
// follows, and its exact stdout.
struct FailureCase {
  std::string name;
  std::vector<std::string> args;
  std::string errStart;  // standard error starts with this
  bool usage;            // usage text follows
  std::string out;       // standard output
};

// Every row exits with 1 and sends nothing; the rows with a request file already print the "Saving
// ..." header before the file fails.
TEST(Resources, ArgumentAndFileErrorsSendNothing) {
  const std::vector<FailureCase> cases = {
      {"rename one arg", {"datasource", "rename", "a"}, "Error: accepts 2 arg(s), received 1\n", true, ""},
      {"sources no key", {"datasource", "list", "sources"}, "Error: accepts 1 arg(s), received 0\n", true, ""},
      {"keys extra arg", {"datasource", "list", "keys", "x"}, "Error: accepts 0 arg(s), received 1\n", true, ""},
      {"purpose delete no name", {"purpose", "delete"}, "Error: accepts 1 arg(s), received 0\n", true, ""},
      {"save two files", {"purpose", "save", "a.yaml", "b.yaml"}, "Error: Must specify only one file path\n", true, ""},
      {"save no file", {"datasource", "save"}, "Error: Must specify only one file path\n", true, ""},
      {"save missing file",
       {"datasource", "save", "missing.yaml"},
       "Error: path: missing.yaml does not exist\n",
       true,
       ""},
      {"wait not an integer",
       {"datasource", "save", "x.yaml", "--wait", "soon"},
       "Error: invalid argument \"soon\" for \"-w, --wait\" flag: ",
       true,
       ""},
      {"unset variable in request file",
       {"datasource", "save", "bad.yaml"},
       "Error: template: bad.yaml:1:",
       true,
       "Saving data sources from bad.yaml...\n"},
      {"output template that does not parse",
       {"purpose", "list", "-o", "json", "--outputTemplate", "{{.x"},
       "Error: template: :1: unclosed action\n",
       true,
       ""},
      {"output template calling an unknown function",
       {"purpose", "list", "-o", "json", "--outputTemplate", "{{pluck \"id\" . | nosuch}}"},
       "Error: template: :1: function \"nosuch\" not defined\n",
       true,
       ""},
      {"yaml that does not convert",
       {"purpose", "save", "tab.yaml"},
       "Error: tab.yaml: yaml: line 2: ",
       true,
       "Saving purpose from tab.yaml...\n"},
      // policy rows
      {"policy rename three args",
       {"policy", "rename", "a", "b", "c"},
       "Error: accepts 2 arg(s), received 3\n",
       true,
       ""},
      {"policy delete no key", {"policy", "delete"}, "Error: accepts 1 arg(s), received 0\n", true, ""},
      {"policy list extra arg", {"policy", "list", "x"}, "Error: accepts 0 arg(s), received 1\n", true, ""},
      {"policy save no file", {"policy", "save"}, "Error: Must specify only one file path\n", true, ""},
      {"policy save missing file",
       {"policy", "save", "missing.yaml"},
       "Error: path: missing.yaml does not exist\n",
       true,
       ""},
      {"policy clone two dirs", {"policy", "clone", "a", "b"}, "Error: accepts 1 arg(s), received 2\n", true, ""},
      {"policy clone into a file", {"policy", "clone", "x.yaml"}, "Error: x.yaml is not a directory.\n", true, ""},
      {"policy output not a format",
       {"policy", "list", "-o", "JSON"},
       "Error: invalid argument \"JSON\" for \"-o, --output\" flag: allowed values are: json, yaml\n",
       true,
       ""},
      // project rows
      {"project rename one arg", {"project", "rename", "a"}, "Error: accepts 2 arg(s), received 1\n", true, ""},
      {"project delete no key", {"project", "delete"}, "Error: accepts 1 arg(s), received 0\n", true, ""},
      {"project list extra arg", {"project", "ls", "x"}, "Error: accepts 0 arg(s), received 1\n", true, ""},
      {"project save no file", {"project", "save"}, "Error: Must specify only one file path\n", true, ""},
      {"project save missing file",
       {"project", "create", "missing.yaml"},
       "Error: path: missing.yaml does not exist\n",
       true,
       ""},
      {"project hard delete takes no value",
       {"project", "delete", "k", "--hardDelete=maybe"},
       "Error: invalid argument \"maybe\" for \"--hardDelete\" flag: ",
       true,
       ""},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer srv;
    // No route is set; the final check requires that the server recorded no request at all.
    srv.allowUnmatched();
    ZelvanRun z;
    z.useServer(srv.url());
    (void)z.home().write("x.yaml", "a: 1\n");
    (void)z.home().write("bad.yaml", "pw: '{{EnvVar \"ZELVAN_E2E_UNSET\"}}'\n");
    (void)z.home().write("tab.yaml", "a:\n\tb: 1\n");
    // x.yaml exists for the cases that need a real file, bad.yaml names a variable that is unset,
    // and tab.yaml indents with a tab, which YAML refuses.
    RunResult r = z.run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_THAT(r.err, StartsWith(c.errStart));
    // Usage text must be present exactly when the row expects it; every row here expects it,
    // template and YAML errors included.
    EXPECT_EQ(r.err.find("Usage:") != std::string::npos, c.usage) << r.err;
    EXPECT_TRUE(srv.requests().empty());
  }
}

// A JSON error record from the server is printed as status and message joined by a tab, with no
// usage text, unlike the argument errors above.
TEST(Resources, ServerErrorRecordPrintsNoUsage) {
  TestServer srv;
  srv.on("DELETE", "/api/v2/purpose/p")
      .reply(404, R"({"statusCode":404,"error":"Not Found","message":"no purpose p"})", "application/json");
  RunResult r = runAgainst(srv.url(), {"purpose", "delete", "p"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Deleting purpose: p...\n");
  EXPECT_EQ(r.err, "Error: status code: 404\tmessage: no purpose p\n");
}

// Answers zelvan cannot use: an empty body, HTML, a wrong shape, a non-JSON body where JSON output
// is asked for, and an HTML error page; each exits with 1.
TEST(Resources, UnexpectedAnswers) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string path;
    int status;
    std::string reply, contentType;
    std::string out, errStart;
  };
  const std::vector<Case> cases = {
      {"list of an empty body",
       {"datasource", "list", "keys"},
       "/api/v2/data/list",
       200,
       "",
       "application/json",
       "Listing all data source connection keys...\n",
       "Error: unexpected end of JSON input"},
      {"purpose list not json",
       {"purpose", "list"},
       "/governance/purpose",
       200,
       "<html>",
       "text/html",
       "Listing all purposes...\nError parsing response:  ",
       "Error: invalid character '<'"},
      {"purpose list wrong shape",
       {"purpose", "list"},
       "/governance/purpose",
       200,
       R"({"purposes":{"a":1}})",
       "application/json",
       "Listing all purposes...\nError parsing response:  ",
       "Error: json: cannot unmarshal"},
      {"json output of a non-json answer",
       {"purpose", "delete", "x", "-o", "json"},
       "/api/v2/purpose/x",
       200,
       "OK",
       "text/plain",
       "",
       "Error: Error formatting JSON: "},
      {"html error page",
       {"datasource", "list", "keys"},
       "/api/v2/data/list",
       502,
       "<html>oops</html>",
       "text/html",
       "Listing all data source connection keys...\n",
       "Error: Unknown error occurred making request to "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer srv;
    // "*" matches any method, so only the path picks the reply.
    srv.on("*", c.path).reply(c.status, c.reply, c.contentType);
    RunResult r = runAgainst(srv.url(), c.args);
    EXPECT_EQ(r.status, 1);
    // Prefix checks only: the parser's wording after the given start is not fixed here.
    EXPECT_THAT(r.out, StartsWith(c.out));
    EXPECT_THAT(r.err, StartsWith(c.errStart));
  }
}

// Answers holding something else where a list is expected: every listing
// names what it found in the same words.
TEST(Resources, ListMemberOfTheWrongKindSaysWhatItFound) {
  // A listing whose list member holds another kind of value; out and err are compared whole or as
  // prefix as below.
  struct Case {
    std::vector<std::string> args;
    std::string path, reply, out, err;
  };
  // Shared tail of the type error for each listing, naming the field and the list type expected.
  const std::string purposes = "into field purposeResponse.purposes of type []purpose\n";
  const std::string hits = "into field searchRes.hits of type []classifierInfo\n";
  // Purpose list also prints the parse error on stdout, after "Error parsing response:" and two
  // spaces; classifier search prints only its header there.
  const std::string parsing = "Listing all purposes...\nError parsing response:  json: cannot unmarshal ";
  const std::vector<Case> cases = {
      {{"purpose", "list"},
       "/governance/purpose",
       R"({"purposes":"a"})",
       parsing + "string " + purposes,
       "Error: json: cannot unmarshal string " + purposes},
      {{"sdd", "classifier", "search"},
       "/sdd/classifier",
       R"({"hits":"a"})",
       "Searching all classifiers...\n",
       "Error: json: cannot unmarshal string " + hits},
      {{"purpose", "list"},
       "/governance/purpose",
       R"({"purposes":2})",
       parsing + "number " + purposes,
       "Error: json: cannot unmarshal number " + purposes},
      {{"sdd", "classifier", "search"},
       "/sdd/classifier",
       R"({"hits":2})",
       "Searching all classifiers...\n",
       "Error: json: cannot unmarshal number " + hits},
      {{"purpose", "list"},
       "/governance/purpose",
       R"({"purposes":true})",
       parsing + "bool " + purposes,
       "Error: json: cannot unmarshal bool " + purposes},
      {{"purpose", "list"},
       "/governance/purpose",
       R"({"purposes":{}})",
       parsing + "object " + purposes,
       "Error: json: cannot unmarshal object " + purposes},
  };
  for (const Case& c : cases) {
    // The trace names the command group and the reply, since rows of one command differ only in
    // reply.
    SCOPED_TRACE(c.args[0] + " " + c.reply);
    TestServer srv;
    srv.on("GET", c.path).reply(200, c.reply, "application/json");
    RunResult r = runAgainst(srv.url(), c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_THAT(r.err, StartsWith(c.err));
  }
}

// ClosedPort gives a local port with nothing listening, so the connection itself fails.
TEST(Resources, TransportFailure) {
  net::ClosedPort closed;
  const int port = closed.port();
  ZelvanRun z;
  z.useServer(closed.url(), "secret-key-123");
  RunResult r = z.run({"datasource", "list", "keys"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Listing all data source connection keys...\n");
  // The error quotes the method and the full URL, port included, of the failed request.
  EXPECT_THAT(r.err, StartsWith("Error: Get \"http://127.0.0.1:" + std::to_string(port) + "/api/v2/data/list\": "));
  // A transport failure prints usage text, unlike the server error record above.
  EXPECT_THAT(r.err, HasSubstr("Usage:"));
  // The key set through useServer never appears in the error text.
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("secret-key-123")));
}

}  // namespace
}  // namespace zelvan::test

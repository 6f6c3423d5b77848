// `zelvan api` against the scripted test server: the exact request received
// (method, raw path, raw query, headers, body) and what is printed, from one
// table of cases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "e2e/e2e.h"
#include "support/test_server.h"

// Memory figures mean nothing under AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
#define ZELVAN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Either form of the AddressSanitizer check defines the same flag; the large-body test reads it to
// skip measuring.
#define ZELVAN_ASAN 1
#endif
#endif

namespace zelvan::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The Content-Type expected for --body text, text on standard input and text body files; the
// large-body test expects it too.
constexpr const char* kText = "text/plain; charset=utf-8";

// Expected request, brace-initialized in field order: method, path, query, content type, accept,
// extra headers, body.
struct Received {
  std::string method;  // empty: no request may arrive
  std::string path, query;
  std::string contentType;  // "" : no Content-Type header
  std::string accept;       // "" : no Accept header
  // Only these are checked, each to be present exactly once; other headers may come too.
  HeaderList headers{};     // further headers, names exactly as sent
  std::string body{};
};

// Scripted reply; an empty content type sends no Content-Type header, as the 204 case uses.
struct Answer {
  int status = 200;
  // Most cases print this answer pretty-printed with four-space indents.
  std::string body = R"({"ok":true})";
  std::string contentType = "application/json";
};

// Also positional: name, args, expected request, output, error line, usage, answer, stdin text,
// file content.
struct ApiCase {
  std::string name;
  std::vector<std::string> args;  // "{url}" is replaced by the server's URL, "{file}" by the body file's path
  Received want;
  std::string out;       // standard output
  std::string err = "";  // first line of standard error; "" when the run succeeds
  bool usage = true;     // whether the usage text follows the error
  Answer answer{};
  // Fed to standard input; the "--input -" cases read it, one keeping its CR-LF, one empty.
  std::string stdinText{};
  std::string file{};  // content of {file}
};

// Two-tag answer shared by the cases for default output, templates and --jq.
const char* const kTags = R"([{"name":"Discovered"},{"name":"PII"}])";

std::vector<ApiCase> apiCases() {
  // Refusals the table fixes: a field error is reported before a header error, and a conflict of
  // body flags before any file is read. Header values with CR or LF, names with line breaks,
  // Content-Length, other hosts (also behind user info), fragments and dot segments are all
  // refused before sending. This message serves both the CR-LF and lone-LF cases.
  const std::string invalidValue =
      "invalid value for header \"X-A\": control characters such as CR and LF are not allowed";
  // Request rules the table fixes: query arguments are sorted by key, the last value of a key
  // wins, and both sides are escaped ("x y=1&2,3" becomes x+y=1%262%2C3). A path parameter fills
  // each of its placeholders as one escaped segment ("a/b c" becomes a%2Fb%20c). -d types values
  // (007 gives 7, 1e3 gives 1000), but "@body.json" stays text, and a typed field beats a raw one
  // of the same key. GET drops fields, and a body file's content type follows its bytes.
  return {
      // Method, path and query.
      {"path and default JSON output",
       {"api", "tag"},
       {"GET", "/tag", ""},
       "[\n    {\n        \"name\": \"Discovered\"\n    },\n    {\n        \"name\": \"PII\"\n    }\n]\n",
       "",
       true,
       {200, kTags}},
      {"query arguments in key order keep GET",
       {"api", "/tag", "-q", "searchText=Discovered", "-q", "limit=10"},
       {"GET", "/tag", "limit=10&searchText=Discovered"},
       "{\n    \"ok\": true\n}\n"},
      {"query values keep separators and are escaped",
       {"api", "tag", "-q", "a=b=c", "-q", "x y=1&2,3", "-q", "a=last"},
       {"GET", "/tag", "a=last&x+y=1%262%2C3"},
       "{\n    \"ok\": true\n}\n"},
      {"query appended to the endpoint's own",
       {"api", "tag?x=1&y", "-q", "a=2"},
       {"GET", "/tag", "x=1&y&a=2"},
       "{\n    \"ok\": true\n}\n"},
      {"path parameter at every occurrence, one segment each",
       {"api", "project/{id}/x/{id}/{other}", "-P", "id=a/b c", "-P", "unused=1"},
       {"GET", "/project/a%2Fb%20c/x/a%2Fb%20c/%7Bother%7D", ""},
       "{\n    \"ok\": true\n}\n"},
      {"path parameter with POST",
       {"api", "project/current/{projectId}", "-P", "projectId=1", "-X", "POST"},
       {"POST", "/project/current/1", ""},
       "{\n    \"ok\": true\n}\n"},
      {"explicit DELETE without a body",
       {"api", "tag/x", "-X", "DELETE"},
       {"DELETE", "/tag/x", ""},
       "{\n    \"ok\": true\n}\n"},
      {"a URL under the profile's server",
       {"api", "{url}/api/v2/data?x=1", "-q", "y=2"},
       {"GET", "/api/v2/data", "x=1&y=2"},
       "{\n    \"ok\": true\n}\n"},

      // Bodies and their content types.
      {"typed fields",
       {"api", "tag", "-d", "a=1", "-d", "b=true", "-d", "c=null", "-d", "d=hello", "-d", "e=1.5", "-d", "f=[1,2]"},
       {"POST", "/tag", "", "application/json", "", {}, R"({"a":1,"b":true,"c":null,"d":"hello","e":1.5,"f":[1,2]})"},
       "{\n    \"ok\": true\n}\n"},
      {"typed numbers and texts",
       {"api", "tag", "-d", "a=@body.json", "-d", "n=007", "-d", "m=+5", "-d", "k=1e3", "-d", "u=caf\xc3\xa9 <&>"},
       {"POST",
        "/tag",
        "",
        "application/json",
        "",
        {},
        R"({"a":"@body.json","k":1000,"m":5,"n":7,"u":"caf)"
        "\xc3\xa9"
        R"( \u003c\u0026\u003e"})"},
       "{\n    \"ok\": true\n}\n"},
      {"raw field is a string",
       {"api", "tag", "--data-raw", "a=1", "--data-raw", "b=x,y"},
       {"POST", "/tag", "", "application/json", "", {}, R"({"a":"1","b":"x,y"})"},
       "{\n    \"ok\": true\n}\n"},
      {"typed field replaces the raw one",
       {"api", "tag", "-d", "a=2", "--data-raw", "a=1"},
       {"POST", "/tag", "", "application/json", "", {}, R"({"a":2})"},
       "{\n    \"ok\": true\n}\n"},
      {"body text",
       {"api", "tag", "--body", "x"},
       {"POST", "/tag", "", kText, "", {}, "x"},
       "{\n    \"ok\": true\n}\n"},
      {"body text with PUT",
       {"api", "tag", "-b", R"({"table": "t"})", "-X", "PUT"},
       {"PUT", "/tag", "", kText, "", {}, R"({"table": "t"})"},
       "{\n    \"ok\": true\n}\n"},
      {"GET sends no body", {"api", "tag", "-X", "GET", "-d", "a=1"}, {"GET", "/tag", ""}, "{\n    \"ok\": true\n}\n"},
      {"standard input unchanged",
       {"api", "tag", "--input", "-"},
       {"POST", "/tag", "", kText, "", {}, "{\"raw\": [1, 2]}\r\n"},
       "{\n    \"ok\": true\n}\n",
       "",
       true,
       {},
       "{\"raw\": [1, 2]}\r\n"},
      {"empty standard input",
       {"api", "tag", "--input", "-", "-X", "PUT"},
       {"PUT", "/tag", "", kText},
       "{\n    \"ok\": true\n}\n"},
      {"body file of JSON text",
       {"api", "tag", "--input", "{file}"},
       {"POST", "/tag", "", kText, "", {}, "[1, {\"a\": \"b\"}]\n"},
       "{\n    \"ok\": true\n}\n",
       "",
       true,
       {},
       "",
       "[1, {\"a\": \"b\"}]\n"},
      {"body file of markup",
       {"api", "tag", "--input", "{file}"},
       {"POST", "/tag", "", "text/html; charset=utf-8", "", {}, "\n<html><body>x</body></html>"},
       "{\n    \"ok\": true\n}\n",
       "",
       true,
       {},
       "",
       "\n<html><body>x</body></html>"},
      {"body file of binary bytes",
       {"api", "tag", "--input", "{file}", "-X", "PUT"},
       {"PUT", "/tag", "", "application/octet-stream", "", {}, std::string("\x00\x01\xff\r\n", 5)},
       "{\n    \"ok\": true\n}\n",
       "",
       true,
       {},
       "",
       std::string("\x00\x01\xff\r\n", 5)},

      // Headers.
      {"header names canonical, values trimmed, the last one kept",
       {"api", "tag", "-H", "x-trace-id:1", "-H", "X-TRACE-ID:  a b  ", "-H", "accept: text/plain", "-H", "x-list:a,b"},
       {"GET", "/tag", "", "", "text/plain", {{"X-Trace-Id", "a b"}, {"X-List", "a,b"}}},
       "{\n    \"ok\": true\n}\n"},
      {"a JSON content type header brings Accept",
       {"api", "tag", "-H", "content-type: application/vnd.api+json", "--body", "{}"},
       {"POST", "/tag", "", "application/vnd.api+json", "application/vnd.api+json", {}, "{}"},
       "{\n    \"ok\": true\n}\n"},
      {"an XML content type header with its own Accept",
       {"api", "tag", "-H", "Content-Type: text/xml", "-H", "Accept: */*", "--body", "<a/>"},
       {"POST", "/tag", "", "text/xml", "*/*", {}, "<a/>"},
       "{\n    \"ok\": true\n}\n"},
      {"a content type header replaces the body's",
       {"api", "tag", "-H", "Content-Type: text/csv", "-d", "a=1"},
       {"POST", "/tag", "", "text/csv", "", {}, R"({"a":1})"},
       "{\n    \"ok\": true\n}\n"},

      // Output.
      {"YAML writes strings plain when they read back the same",
       {"api", "tag", "-o", "yaml"},
       {"GET", "/tag", ""},
       "a: :x\nb: -k\nc: \"-0\"\nd: \"-0x1A\"\ne: 1.5\nf: '- x'\ng: \"yes\"\nlist:\n- -1x\n- \"-1\"\n\n",
       "",
       true,
       {200, R"({"g":"yes","b":"-k","a":":x","c":"-0","d":"-0x1A","e":1.50,"f":"- x","list":["-1x","-1"]})"}},
      {"YAML reads a number beyond the double range as text",
       {"api", "tag", "-o", "yaml"},
       {"GET", "/tag", ""},
       "a: \"1e999\"\nb:\n- \"-1E+400\"\n- 2\n\n",
       "",
       true,
       {200, R"({"a":1e999,"b":[-1E+400,2]})"}},
      {"template alone",
       {"api", "tag", "--outputTemplate", R"({{range .}}{{.name}}{{"\n"}}{{end}})"},
       {"GET", "/tag", ""},
       "Discovered\nPII\n",
       "",
       true,
       {200, kTags}},
      {"JSON keeps the answer's order and number text",
       {"api", "tag", "-o", "json"},
       {"GET", "/tag", ""},
       "{\n    \"b\": 1.50,\n    \"a\": []\n}\n",
       "",
       true,
       {200, R"({"b":1.50,"a":[]})"}},

      // Refused before any request.
      {"field without its separator",
       {"api", "tag", "-d", "a=1", "-d", "a"},
       {},
       "",
       "Error: field \"a\" requires a value separated by an '=' sign"},
      {"header without its separator",
       {"api", "tag", "-H", "Accept"},
       {},
       "",
       "Error: field \"Accept\" requires a value separated by an ':' sign"},
      {"query argument without its separator",
       {"api", "tag", "-q", "limit"},
       {},
       "",
       "Error: field \"limit\" requires a value separated by an '=' sign"},
      {"fields come before headers",
       {"api", "tag", "-H", "Accept", "--data-raw", "b"},
       {},
       "",
       "Error: field \"b\" requires a value separated by an '=' sign"},
      {"fields and body text",
       {"api", "tag", "-d", "a=1", "--body", "x"},
       {},
       "",
       "Error: only one of `--data`, `--input`, or `--body` may be used"},
      {"raw fields and body file, before the file is read",
       {"api", "tag", "--data-raw", "a=1", "--input", "/nonexistent/file"},
       {},
       "",
       "Error: only one of `--data`, `--input`, or `--body` may be used"},
      {"method outside the list",
       {"api", "tag", "-X", "PATCH"},
       {},
       "",
       "Error: invalid argument \"PATCH\" for \"-X, --method\" flag: allowed values are: GET, POST, DELETE, PUT"},
      {"no endpoint", {"api"}, {}, "", "Error: accepts 1 arg(s), received 0"},
      {"missing body file",
       {"api", "tag", "--input", "/nonexistent/file"},
       {},
       "",
       "Error: open /nonexistent/file: no such file or directory"},
      {"body file that is a directory", {"api", "tag", "--input", "/"}, {}, "", "Error: read /: is a directory"},
      {"header value with CR and LF",
       {"api", "tag", "-H", "X-A: a\r\nX-Injected: 1"},
       {},
       "",
       "Error: " + invalidValue},
      {"header value with LF alone", {"api", "tag", "-H", "X-A:a\nb"}, {}, "", "Error: " + invalidValue},
      {"header name with a line break",
       {"api", "tag", "-H", "X-A\nX-B: 1"},
       {},
       "",
       "Error: invalid header name \"X-A\\nX-B\""},
      {"header the transport writes",
       {"api", "tag", "-H", "content-length: 0", "--body", "x"},
       {},
       "",
       "Error: header \"Content-Length\" is written by zelvan itself and cannot be set"},
      {"URL of another host",
       {"api", "https://evil.example/tag"},
       {},
       "",
       "Error: endpoint \"https://evil.example/tag\" is not on the profile's server: the API key is only sent "
       "there; give a path such as /tag"},
      {"URL hiding another host behind user info",
       {"api", "{url}@evil.example/tag"},
       {},
       "",
       "Error: endpoint \"{url}@evil.example/tag\" is not on the profile's server: the API key is only sent "
       "there; give a path such as /tag"},
      {"fragment",
       {"api", "tag#top"},
       {},
       "",
       "Error: endpoint \"tag#top\" holds \"#\": a fragment is never sent to the server; write %23 for a \"#\" in "
       "the path"},
      {"dot segments",
       {"api", "api/v2/../admin"},
       {},
       "",
       "Error: endpoint \"api/v2/../admin\" holds a \".\" or \"..\" segment, which would be resolved before sending "
       "and reach another resource"},
      {"a path parameter of two dots names that key",
       {"api", "api/v2/data/{key}", "-P", "key=..", "-X", "DELETE"},
       {"DELETE", "/api/v2/data/%2E%2E", ""},
       "{\n    \"ok\": true\n}\n"},
      {"dot segment made by an empty path parameter",
       {"api", "api/v2/data/.{key}", "-P", "key="},
       {},
       "",
       "Error: a path parameter makes a \".\" or \"..\" segment of endpoint \"api/v2/data/.{key}\", which would be "
       "resolved before sending and reach another resource"},
      {"output template that does not parse",
       {"api", "tag", "--outputTemplate", "{{.a"},
       {},
       "",
       "Error: template: :1: unclosed action"},

      // Answers that cannot be printed.
      {"empty answer",
       {"api", "tag", "-X", "DELETE"},
       {"DELETE", "/tag", ""},
       "",
       "Error: Error formatting JSON: unexpected end of JSON input",
       true,
       {204, "", ""}},
      {"answer that is not JSON",
       {"api", "tag"},
       {"GET", "/tag", ""},
       "",
       "Error: Error formatting JSON: invalid character 'o' in literal null (expecting 'u') at offset 1",
       true,
       {200, "not json", "text/plain"}},
      {"HTML error page",
       {"api", "tag", "-q", "a=1"},
       {"GET", "/tag", "a=1"},
       "",
       "Error: Unknown error occurred making request to {url}/tag?a=1",
       true,
       {502, "<html><body>Bad Gateway</body></html>", "text/html"}},
      // --jq: strings raw, everything else compact JSON, one result a line.
      {"jq picks strings raw",
       {"api", "tag", "--jq", ".[].name"},
       {"GET", "/tag", ""},
       "Discovered\nPII\n",
       "",
       true,
       {200, kTags}},
      {"jq prints other values as compact JSON",
       {"api", "tag", "-o", "json", "--jq", ".a[], .s, {n: .a[0]}"},
       {"GET", "/tag", ""},
       "1\n2.5\nnull\ntrue\n{\"b\":[1,2]}\n[]\nline one\n\xC3\xA9t\xC3\xA9\n{\"n\":1}\n",
       "",
       true,
       {200, "{\"a\": [1, 2.5, null, true, {\"b\": [1, 2]}, []], \"s\": \"line one\\n\\u00e9t\\u00e9\"}"}},
      {"jq error while filtering",
       {"api", "tag", "--jq", ".[0].name, .a"},
       {"GET", "/tag", ""},
       "Discovered\n",
       "Error: jq: error: Cannot index array with string \"a\"",
       true,
       {200, kTags}},
      {"jq refuses an answer that is not JSON",
       {"api", "tag", "--jq", "."},
       {"GET", "/tag", ""},
       "",
       "Error: jq: error: the answer is not JSON: Invalid numeric literal at EOF at line 1, column 4 (while parsing "
       "'oops')",
       true,
       {200, "oops", "text/plain"}},
      {"jq expression that does not compile sends nothing",
       {"api", "tag", "--jq", ".a |||"},
       {},
       "",
       "Error: jq: error: syntax error, unexpected '|' (Unix shell quoting issues?) at <top-level>, line 1:"},
      {"jq with a template",
       {"api", "tag", "--jq", ".", "--outputTemplate", "{{.}}"},
       {},
       "",
       "Error: `--jq` cannot be combined with `--outputTemplate` or `--output yaml`"},
      {"jq with yaml",
       {"api", "tag", "-o", "yaml", "--jq", "."},
       {},
       "",
       "Error: `--jq` cannot be combined with `--outputTemplate` or `--output yaml`"},
      {"error record",
       {"api", "tag", "-d", "a=1"},
       {"POST", "/tag", "", "application/json", "", {}, R"({"a":1})"},
       "",
       "Error: status code: 404\tmessage: no such tag",
       false,
       {404, R"({"statusCode":404,"error":"Not Found","message":"no such tag"})"}},
  };
}

// Replaces every {url} and then every {file}. The search resumes after the inserted value, so a
// value that itself holds the placeholder is not expanded again.
std::string expand(std::string text, const std::string& url, const std::string& file) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"{url}", url}, {"{file}", file}}) {
    for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
      text.replace(pos, from.size(), to);
    }
  }
  return text;
}

// gtest calls this to print a failing case by its name instead of dumping its bytes.
void PrintTo(const ApiCase& c, std::ostream* os) { *os << c.name; }

// Parameterized over apiCases; each case runs one zelvan process against its own fresh test
// server.
class ApiTable : public ::testing::TestWithParam<ApiCase> {};

TEST_P(ApiTable, SendsAndPrints) {
  const ApiCase& c = GetParam();
  TestServer srv;
  Reply reply{c.answer.status, c.answer.body, {}};
  if (!c.answer.contentType.empty()) reply.headers.emplace_back("Content-Type", c.answer.contentType);
  // The server gets a reply only in cases that expect a request; the refused cases leave it
  // unscripted.
  if (!c.want.method.empty()) srv.on("*", "*").reply(reply);
  ZelvanRun z;
  z.useServer(srv.url());
  // The body file is written to the test home only when the case has content; otherwise {file}
  // expands to an empty string.
  const std::string file = c.file.empty() ? "" : z.home().write("body", c.file);
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(expand(a, srv.url(), file));

  RunResult r = z.run(args, c.stdinText);

  // Standard output must match exactly in every case, including the empty output of failed runs
  // and the partial output of the jq filter error.
  EXPECT_EQ(r.out, c.out);
  if (c.err.empty()) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_EQ(r.status, 1);
    // The error line may hold {url}, as in the HTML error page case, so it is expanded too; only
    // the first line and its newline are compared here.
    const std::string err = expand(c.err, srv.url(), file) + "\n";
    EXPECT_EQ(r.err.substr(0, err.size()), err) << r.err;
    // Cases with usage set to false, like the error record, must print the error line alone.
    if (c.usage) {
      EXPECT_THAT(r.err, HasSubstr("\nUsage:\n  zelvan api <endpoint> [flags]\n"));
    } else {
      EXPECT_EQ(r.err, err);
    }
  }

  const std::vector<RecordedRequest> requests = srv.requests();
  // Refused cases must send nothing. The streamed message is evaluated only when the check fails,
  // so requests[0] is read only when it exists.
  if (c.want.method.empty()) {
    EXPECT_TRUE(requests.empty()) << requests.size() << " request(s), the first to " << requests[0].target;
    return;
  }
  // Every other case sends exactly one request, checked field by field.
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& got = requests[0];
  EXPECT_EQ(got.method, c.want.method);
  EXPECT_EQ(got.path, c.want.path);
  EXPECT_EQ(got.query, c.want.query);
  EXPECT_EQ(got.body, c.want.body);
  // The profile's API key goes out as a bearer token on every request, whatever the flags.
  EXPECT_EQ(got.header("Authorization"), "Bearer test-key");
  // Presence and value are both checked, so an empty expectation means the header is absent rather
  // than sent empty.
  EXPECT_EQ(got.hasHeader("Content-Type"), !c.want.contentType.empty());
  EXPECT_EQ(got.header("Content-Type"), c.want.contentType);
  EXPECT_EQ(got.hasHeader("Accept"), !c.want.accept.empty());
  EXPECT_EQ(got.header("Accept"), c.want.accept);
  // Each listed header must arrive exactly once with its value. The X-Trace-Id case passes two
  // values and expects one header carrying the last, trimmed to "a b".
  for (const auto& [name, value] : c.want.headers) {
    int found = 0;
    for (const auto& [gotName, gotValue] : got.headers) {
      if (gotName == name) {
        ++found;
        EXPECT_EQ(gotValue, value) << name;
      }
    }
    EXPECT_EQ(found, 1) << "header " << name << " as sent";
  }
}

// Case names become test names, with every character other than a letter or digit turned into '_'.
// The cast keeps isalnum defined for bytes above 127.
INSTANTIATE_TEST_SUITE_P(Api, ApiTable, ::testing::ValuesIn(apiCases()),
                         [](const ::testing::TestParamInfo<ApiCase>& p) {
                           std::string name;
                           for (char ch : p.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// A body file of 100 MB goes out whole, and the process holds it once: read
// into memory, then sent from there.
TEST(ApiBodyFile, HundredMegabytesSentFromOneCopy) {
  // 100 << 20 bytes, that is 104,857,600.
  constexpr size_t kSize = size_t{100} << 20;
  std::string data(kSize, '\0');
  // Every byte is a lowercase letter, so the file is text and should go out with kText; the letter
  // sequence shifts by one every 4,093 bytes.
  for (size_t i = 0; i < kSize; ++i) data[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  TestServer srv;
  srv.on("PUT", "/upload").reply(200, R"({"stored":true})", "application/json");
  ZelvanRun z;
  z.useServer(srv.url());
  const std::string file = z.home().write("big.txt", data);

  // Run under /usr/bin/time where it is installed, to see the peak memory.
  bool measure = std::filesystem::exists("/usr/bin/time");
#ifdef ZELVAN_ASAN
  measure = false;
#endif
  RunOptions options;
  options.args = {"api", "upload", "-X", "PUT", "--input", file};
  // When measuring, /usr/bin/time becomes the program, and -f %M makes it print zelvan's peak
  // resident set to standard error.
  if (measure) options.args.insert(options.args.begin(), {"-f", "%M", ZELVAN_BINARY});
  // The process is started directly rather than through ZelvanRun, so HOME and the working
  // directory are set to the test home by hand.
  options.env = {{"HOME", z.home().path()}};
  options.cwd = z.home().path();
  // Five minutes allows time for sending 100 MB.
  options.timeout = std::chrono::minutes(5);
  RunResult r = runProcess(measure ? "/usr/bin/time" : ZELVAN_BINARY, options);

  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n    \"stored\": true\n}\n");
  const RecordedRequest got = srv.lastRequest();
  EXPECT_EQ(got.header("Content-Type"), kText);
  EXPECT_EQ(got.body.size(), kSize);
  // Compared with EXPECT_TRUE so that a mismatch does not print two 100 MB strings.
  EXPECT_TRUE(got.body == data) << "the body arrived changed";
  if (measure) {
    // Peak resident set in KiB, the one line /usr/bin/time wrote. A second
    // copy of the body would take it past 200 MiB.
    const long peakKiB = std::stol(r.err);
    // 160 MiB leaves room for one 100 MiB copy plus about 60 MiB for the rest of the process.
    EXPECT_LT(peakKiB, 160L * 1024) << "peak resident set of zelvan";
  }
}

}  // namespace
}  // namespace zelvan::test

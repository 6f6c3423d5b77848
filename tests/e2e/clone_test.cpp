// `zelvan clone` and `zelvan policy clone`: the files written and the lines
// printed, files that read back through the save commands as the value the
// server sent, one kind failing alone, where files may land, and whole round
// trips against the sandbox.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "e2e/e2e.h"
#include "formats/json.h"
#include "support/sandbox.h"
#include "support/test_server.h"

namespace zelvan::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;

// The first line `clone` prints before any per-kind line. Tests strip it off by its length, then
// compare the remaining lines without regard to order.
const char* const kCloneAll = "Cloning all data sources, projects, purposes, and policies...\n";
// The four kinds. Each one gives the server route /api/v2/<kind>/clone and the subdirectory below
// the target that holds its files; purposes, for example, land in out/purpose/.
const char* const kKinds[] = {"data", "policy", "purpose", "project"};

// Every regular file below `dir` (symbolic links not followed): relative path -> content.
std::map<std::string, std::string> tree(const fs::path& dir) {
  // Keys are paths relative to `dir`, so the result compares directly against an expected map, and
  // `.size()` counts files.
  std::map<std::string, std::string> files;
  // A missing directory yields an empty map instead of letting the iterator throw, so "nothing was
  // written" compares equal to {}.
  if (!fs::exists(dir)) return files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    // Directories are skipped; only file contents end up in the map.
    if (!it->is_regular_file()) continue;
    // Binary mode keeps bytes such as "\r\n" exactly as written, so a file's text is compared byte
    // for byte.
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // For example, dir/policy/p.yaml is stored under "policy/p.yaml".
    files[fs::relative(it->path(), dir).string()] = text.str();
  }
  return files;
}

// Splits on '\n' and drops the newlines. A final newline adds no empty element, so "a\nb\n" gives
// {"a","b"} and "" gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The compact JSON the server's value stands for.
std::string compact(const std::string& json) {
  // Exact numbers keep large integers and long fractions digit for digit, so the re-encoded text
  // can be compared with the body a save command sends.
  auto value = formats::parseJson(json, formats::JsonNumbers::Exact);
  EXPECT_TRUE(value.ok()) << json;
  // A parse failure is already recorded by the expectation above; the empty result then makes the
  // caller's comparison fail as well.
  if (!value.ok()) return "";
  auto text = formats::encodeJson(*value);
  return text.ok() ? *text : "";
}

// Each test gets its own server and its own run environment, so recorded requests and written
// files never carry over between tests.
class CloneTest : public ::testing::Test {
 protected:
  // Runs are pointed at `srv_` before any test body runs; every `z_.run` in this fixture therefore
  // talks to this server.
  CloneTest() { z_.useServer(srv_.url()); }

  // Answers GET /api/v2/<kind>/clone for every kind: `answers[kind]`, or {}.
  void serve(const std::map<std::string, std::string>& answers) {
    for (const char* kind : kKinds) {
      auto found = answers.find(kind);
      // For example, the "policy" kind registers GET /api/v2/policy/clone.
      srv_.on("GET", std::string("/api/v2/") + kind + "/clone")
          .reply(200, found == answers.end() ? "{}" : found->second, "application/json");
    }
  }
  // Relative targets such as "out" are read back below this directory, matching the paths the
  // command prints.
  fs::path home() const { return fs::path(z_.home().path()); }
  // Writes a file below the home directory, making its directories.
  void put(const std::string& relative, const std::string& text) const {
    // The parent directories are made first because the stream below does not create them.
    fs::create_directories((home() / relative).parent_path());
    std::ofstream(home() / relative, std::ios::binary) << text;
  }
  fs::path out() const { return home() / "out"; }

  TestServer srv_;
  ZelvanRun z_;
};

// Names are changed into file names here: "db one" becomes "db--one.yaml" and "a/b:c" becomes
// "a--b--c.yaml". A value that is not an object, like a string or an array, is written as a YAML
// scalar or sequence.
TEST_F(CloneTest, WritesOneFilePerResourceOfEveryKind) {
  serve({{"data", R"({"db one":{"connectionKey":"db","connection":{"handler":"PostgreSQL","port":5432},)"
                  R"("sources":[{"name":"db one"}]}})"},
         {"policy", R"({"a/b:c":{"name":"P","actions":[{"rules":[{"type":"Masking"}]}]}})"},
         {"project", R"({"p":"just text","q":[1,"two"]})"}});
  RunResult r = z_.run({"clone", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_THAT(r.out, StartsWith(kCloneAll));
  // The per-kind lines come in any order because the kinds run at the same time, hence the
  // unordered match.
  std::vector<std::string> printed = lines(r.out.substr(std::string(kCloneAll).size()));
  EXPECT_THAT(printed, UnorderedElementsAreArray({
                           "Cloning: db one to out/data/db--one.yaml",
                           "Cloning: a/b:c to out/policy/a--b--c.yaml",
                           "No purposes available to clone",
                           "Cloning: p to out/project/p.yaml",
                           "Cloning: q to out/project/q.yaml",
                       }));
  // The YAML has its keys sorted (connection before connectionKey) and is indented by four spaces.
  const std::map<std::string, std::string> want = {
      {"data/db--one.yaml",
       "connection:\n    handler: PostgreSQL\n    port: 5432\nconnectionKey: db\nsources:\n    - name: db one\n"},
      {"policy/a--b--c.yaml", "actions:\n    - rules:\n        - type: Masking\nname: P\n"},
      {"project/p.yaml", "just text\n"},
      {"project/q.yaml", "- 1\n- two\n"},
  };
  EXPECT_EQ(tree(out()), want);
  // The empty purpose answer leaves no purpose directory at all.
  EXPECT_FALSE(fs::exists(out() / "purpose"));
  // One request per kind, including purpose, whose answer was empty.
  ASSERT_EQ(srv_.requests().size(), 4u);
  for (const RecordedRequest& req : srv_.requests()) {
    // Plain `clone` sends no query string, whereas `policy clone` sends promote=false (see
    // PolicyClone).
    EXPECT_EQ(req.query, "") << req.path;  // no "promote" here
    EXPECT_EQ(req.header("Authorization"), "Bearer test-key");
  }
}

// Each file goes back through the request-file pipeline of its save command
// and must arrive as the value the server sent.
TEST_F(CloneTest, FilesReadBackAsTheServersValues) {
  // Values a YAML writer could turn into another type or round off: integers beyond double
  // precision, extreme exponents, strings that read as booleans, nulls, numbers, dates or YAML
  // syntax, control and non-ASCII characters, template braces, odd keys and empty or nested
  // containers.
  const std::string tricky = R"({
      "numbers": [0, -1, 42, 1000000, 1234567, 2.5e6, 12345678901234567890, -9223372036854775808,
                  9007199254740993, 9007199254740992, -9007199254740992, 1152921504606846976, 1.5, 0.1, 1e-7,
                  1e21, 1.7976931348623157e308, 123456789012],
      "strings": ["yes", "No", "ON", "off", "y", "n", "~", "null", "Null", "", " ", "1e3", "0x1F", "010", "0o7",
                  "0b101", "1_000", ".inf", "-.Inf", ".NaN", "2024-01-02", "2024-01-02T10:00:00Z", "12:30:00",
                  " lead", "trail ", "a: b", "a #b", "#c", "- x", "-", "[x]", "{x}", "*a", "&a", "!t", "%p", "@x",
                  "`x", "'q'", "\"dq\"", "? q", ":x", ">", "|", "---", "...", "=", "<<", "x::y", "a\\b",
                  "line1\nline2", "line\n", "\n\nlead", "trail\n\n", "  indented\nnext", "a\r\nb", "tab\there",
                  "ctrl\u0001", "del\u007f", "sep\u2028x", "\u00e9\u4e2d\u6587", "<REDACTED>", "x,y", "'",
                  "{{ .x }}", "{{{", "a{{b}}c{", "{", "{{\"{{\"}}", "{{- env \"HOME\" -}}"],
      "keys": {"yes": 1, "1": 2, "1.5": 3, "true": 4, "": 5, "a b": 6, "- x": 7, "a: b": 8, "null": 9, "~": 10,
               "line\nbreak": 11, "item2": 12, "item10": 13, "<<": 14, "{{x}}": 15},
      "nested": [[], {}, [[1], [{"a": null}]], {"b": {"c": [true, false]}}],
      "empty": {}, "none": null, "bool": false})";
  // Each kind holds `tricky` under one name. Policy also gets a top-level string, number and list,
  // so non-object files are checked too.
  serve({{"data", R"({"d":)" + tricky + "}"},
         {"policy", R"({"p":)" + tricky + R"(,"scalar":"yes","number":1000000,"list":[1,"on",null]})"},
         {"purpose", R"({"u":)" + tricky + "}"},
         {"project", R"({"r":)" + tricky + "}"}});
  RunResult cloned = z_.run({"clone", "out"});
  ASSERT_EQ(cloned.status, 0) << cloned.err;

  struct Saved {
    std::string group, file, url, value;
  };
  // Files from the "data" directory are saved with the "datasource" command group.
  const std::vector<Saved> saves = {
      {"datasource", "out/data/d.yaml", "/api/v2/data", tricky},
      {"policy", "out/policy/p.yaml", "/api/v2/policy", tricky},
      {"policy", "out/policy/scalar.yaml", "/api/v2/policy", R"("yes")"},
      {"policy", "out/policy/number.yaml", "/api/v2/policy", "1000000"},
      {"policy", "out/policy/list.yaml", "/api/v2/policy", R"([1,"on",null])"},
      {"purpose", "out/purpose/u.yaml", "/api/v2/purpose", tricky},
      {"project", "out/project/r.yaml", "/api/v2/project", tricky},
  };
  for (const Saved& s : saves) {
    SCOPED_TRACE(s.file);
    // A fresh server per file makes `lastRequest` the save of exactly that file.
    TestServer target;
    target.on("POST", s.url).reply(200, "{}", "application/json");
    // The dry-run save is still expected to POST, and that request body is what gets compared.
    RunResult r = runAgainst(target.url(), {s.group, "save", (home() / s.file).string(), "--dryRun"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Both sides are compact JSON, so only the value counts, not the spacing of `tricky`. For
    // example, "yes" must arrive as the string "yes", not as true.
    EXPECT_EQ(target.lastRequest().body, compact(s.value));
  }
}

// Data fails with a 500 and project answers an array where a map is expected. Both errors are
// gathered under one header, yet policy and purpose are still written.
TEST_F(CloneTest, AKindFailsAloneAndTheErrorsAreGathered) {
  srv_.on("GET", "/api/v2/data/clone")
      .reply(500, R"({"statusCode":500,"error":"Internal Server Error","message":"boom"})", "application/json");
  srv_.on("GET", "/api/v2/policy/clone").reply(200, R"({"p":{"name":"p"}})", "application/json");
  srv_.on("GET", "/api/v2/purpose/clone").reply(200, R"({"u":{"name":"u"}})", "application/json");
  srv_.on("GET", "/api/v2/project/clone").reply(200, "[1]", "application/json");
  RunResult r = z_.run({"clone", "out"});
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> err = lines(r.err);
  // At least four lines: the header, the two errors and "Usage:".
  ASSERT_GE(err.size(), 4u) << r.err;
  EXPECT_EQ(err[0], "Error: The following errors occurred during clone:");
  // The two errors may come in either order, since the kinds run at the same time.
  EXPECT_THAT(std::vector<std::string>(err.begin() + 1, err.begin() + 3),
              UnorderedElementsAreArray(
                  {"status code: 500\tmessage: boom", "json: cannot unmarshal array into value of type map"}));
  EXPECT_EQ(err[3], "Usage:");
  EXPECT_EQ(tree(out()),
            (std::map<std::string, std::string>{{"policy/p.yaml", "name: p\n"}, {"purpose/u.yaml", "name: u\n"}}));
}

// The four requests are under way at the same time: each answer waits until
// all four have arrived, which never happens if the kinds run one by one.
TEST_F(CloneTest, KindsRunAtTheSameTime) {
  // Each handler blocks until the server has seen four requests or ten seconds pass. If the
  // requests ran one after another, the first would wait out the ten seconds and answer "alone".
  for (const char* kind : kKinds) {
    srv_.on("GET", std::string("/api/v2/") + kind + "/clone").handle([this](const RecordedRequest&) {
      bool together = srv_.waitForRequests(4, std::chrono::seconds(10));
      return Reply{200, together ? R"({"x":"together"})" : R"({"x":"alone"})", {{"Content-Type", "application/json"}}};
    });
  }
  RunResult r = z_.run({"clone", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Every kind's file reads "together", so each handler saw all four requests in flight.
  for (const char* kind : kKinds) EXPECT_EQ(z_.home().read(std::string("out/") + kind + "/x.yaml"), "together\n");
}

// Lines from the four workers may come in any order, but each is whole, also
// when it is longer than a pipe takes in one piece.
TEST_F(CloneTest, EveryLineIsPrintedWhole) {
  std::map<std::string, std::string> answers;
  // Seeded with the first line, so `want` holds 1 + 4 × 150 distinct lines.
  std::set<std::string> want = {kCloneAll};
  for (const char* kind : kKinds) {
    std::string body = "{";
    // 150 names per kind, each carrying the kind and its index, so all 600 lines differ. For
    // example, "data-3" followed by 100 x's.
    for (int i = 0; i < 150; ++i) {
      // The last name is too long for a file: its line is printed, then its write fails.
      std::string name = std::string(kind) + "-" + std::to_string(i) + std::string(i == 149 ? 5000 : 100, 'x');
      // Members are joined with commas; the first member gets none.
      body += (i ? "," : "") + ("\"" + name + "\":{\"i\":" + std::to_string(i) + "}");
      want.insert("Cloning: " + name + " to out/" + kind + "/" + name + ".yaml");
    }
    answers[kind] = body + "}";
  }
  serve(answers);
  RunResult r = z_.run({"clone", "out"});
  // Status 1 comes from the four long-name writes that fail.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.err).at(0), "Error: The following errors occurred during clone:");
  std::vector<std::string> printed = lines(r.out);
  // 601 lines: the header plus one line for each name, including the four that fail to write.
  EXPECT_EQ(printed.size(), 1u + 4u * 150u);
  EXPECT_EQ(printed.at(0) + "\n", kCloneAll);
  // The printed lines, less the header, are all distinct and exactly as many as expected; the loop
  // below checks each one is an expected line.
  EXPECT_EQ(std::set<std::string>(printed.begin() + 1, printed.end()).size() + 1, want.size());
  for (size_t i = 1; i < printed.size(); ++i) EXPECT_EQ(want.count(printed[i]), 1u) << printed[i].substr(0, 80);
  // 596 files: each kind's 149 short names are written, and its long one is not.
  EXPECT_EQ(tree(out()).size(), 4u * 149u);
}

TEST_F(CloneTest, TheTargetDirectory) {
  serve({{"policy", R"({"p":{"name":"p"}})"}});
  // Missing: made as files are written.
  ASSERT_EQ(z_.run({"clone", "new/deeper"}).status, 0);
  EXPECT_EQ(z_.home().read("new/deeper/policy/p.yaml"), "name: p\n");
  // Existing and empty: no --force needed.
  fs::create_directory(home() / "empty");
  ASSERT_EQ(z_.run({"clone", "empty"}).status, 0);
  // Not empty: refused before anything is printed or asked, the second run into a directory too.
  size_t asked = srv_.requests().size();
  // "new" is not empty because it holds "deeper" from the first run.
  for (const char* dir : {"new/deeper", "new"}) {
    RunResult r = z_.run({"clone", dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith(std::string("Error: ") + dir +
                                  " is not empty. Pass the --force flag to overwrite target subdirectories.\n"));
    EXPECT_THAT(r.err, HasSubstr("Usage:"));
  }
  // A file: refused by the argument check, as are wrong counts.
  (void)z_.home().write("file.txt", "x");
  // Each pair holds the arguments and the start of the expected standard error.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"clone", "file.txt"}, "Error: file.txt is not a directory.\n"},
      {{"clone"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"clone", "a", "b"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"policy", "clone", "file.txt"}, "Error: file.txt is not a directory.\n"},
  };
  for (const auto& [args, err] : refused) {
    RunResult r = z_.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith(err));
  }
  EXPECT_EQ(srv_.requests().size(), asked);
}

// Only the kind directories are replaced. data/ gets the new file, purpose/ is emptied away
// because its answer is {}, while notes.txt and other/ stay.
TEST_F(CloneTest, ForceReplacesOnlyTheKindDirectories) {
  put("out/notes.txt", "mine");
  put("out/data/old.yaml", "old");
  put("out/purpose/old.yaml", "old");
  put("out/other/old.yaml", "old");
  serve({{"data", R"({"n":{"name":"new"}})"}});
  RunResult r = z_.run({"clone", "out", "--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Purpose had no resources; its old directory still disappears.
  EXPECT_THAT(r.out, HasSubstr("No purposes available to clone\n"));
  EXPECT_EQ(tree(out()), (std::map<std::string, std::string>{
                             {"data/n.yaml", "name: new\n"}, {"notes.txt", "mine"}, {"other/old.yaml", "old"}}));
}

// --force removes a kind directory that is a symbolic link, not what it points at.
TEST_F(CloneTest, ForceDoesNotFollowSymbolicLinks) {
  put("elsewhere/keep.yaml", "keep");
  put("afile.txt", "keep too");
  fs::create_directory(out());
  // data is a link to a directory outside `out`, and policy is a link to a file.
  fs::create_directory_symlink(home() / "elsewhere", out() / "data");
  fs::create_symlink(home() / "afile.txt", out() / "policy");
  serve({{"data", R"({"n":{"name":"new"}})"}});
  ASSERT_EQ(z_.run({"clone", "out", "--force"}).status, 0);
  // data is now a real directory, not the link.
  EXPECT_FALSE(fs::is_symlink(out() / "data"));
  EXPECT_FALSE(fs::exists(out() / "policy"));
  EXPECT_EQ(tree(out()), (std::map<std::string, std::string>{{"data/n.yaml", "name: new\n"}}));
  EXPECT_EQ(z_.home().read("elsewhere/keep.yaml"), "keep");
  EXPECT_EQ(z_.home().read("afile.txt"), "keep too");
  // elsewhere still holds only keep.yaml, so the new file was not written through the link.
  EXPECT_EQ(tree(home() / "elsewhere").size(), 1u);
}

// Whatever a resource is called, its file lands in DIR/policy/ or not at all.
TEST_F(CloneTest, HostileNamesStayInTheKindDirectory) {
  struct Case {
    std::string answer;              // the members of the policy clone answer
    std::vector<std::string> files;  // what DIR/policy holds afterwards
    std::string err;                 // standard error starts with this; "" for success
  };
  // Together with ".yaml", this name is expected to fail as a file name that is too long.
  const std::string longName(300, 'n');
  // Separators and dots cannot escape: "../../x" becomes "----x.yaml", while "." and ".." only
  // gain ".yaml". A failed write stops the run, so "c" after the clash of "a b" and "a:b" is never
  // written, while "ok" before the long name is.
  const std::vector<Case> cases = {
      {R"({"../../x":1})", {"----x.yaml"}},
      {R"({"/etc/x":1})", {"--etc--x.yaml"}},
      {R"({"..":1})", {"...yaml"}},
      {R"({".":1})", {"..yaml"}},
      {R"({"":1})", {".yaml"}},
      {R"({"a/../../b":1})", {"a------b.yaml"}},
      {R"({"..\\x":1})", {"..--x.yaml"}},
      {R"({"%2e%2e%2f":1})", {"%2e%2e%2f.yaml"}},
      {R"({"~/x":1})", {"~--x.yaml"}},
      {R"({"a\u0000b":1})", {}, "Error: cannot write \"out/policy/a\\x00b.yaml\": a file name cannot hold a NUL"},
      {R"({"ok":1,")" + longName + R"(":1})",
       {"ok.yaml"},
       "Error: stat out/policy/" + longName + ".yaml: file name too long"},
      {R"({"a b":1,"a:b":2,"c":3})", {"a--b.yaml"}, "Error: out/policy/a--b.yaml already exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.substr(0, 40));
    // A separate server and home for each case keep files from one case out of the next.
    TestServer srv;
    srv.on("GET", "/api/v2/policy/clone").reply(200, c.answer, "application/json");
    ZelvanRun z;
    z.useServer(srv.url());
    RunResult r = z.run({"policy", "clone", "out"});
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    EXPECT_THAT(r.err, StartsWith(c.err));
    std::set<std::string> files;
    // The whole home is listed, so any file landing outside out/policy would show up; the config
    // file is the only other file expected.
    for (const auto& [path, text] : tree(z.home().path())) files.insert(path);
    std::set<std::string> want = {".zelvancfg.yaml"};
    for (const std::string& f : c.files) want.insert("out/policy/" + f);
    EXPECT_EQ(files, want);
  }
}

TEST_F(CloneTest, UnusualAnswers) {
  struct Case {
    std::string name, body;
    std::map<std::string, std::string> files;
    std::string out, err;  // standard output after the first line; standard error starts with err
  };
  // The whole answer is parsed before anything is written, so a fault anywhere leaves no file. For
  // duplicate names, the later value wins, and its line is printed where that later value stands.
  // Numbers above double range fail, naming the first such number, but a syntax error is reported
  // over them. Numbers below double range become 0, and the quoted "1e400" stays a string.
  const std::vector<Case> cases = {
      {"null", "null", {}, "No global policies available to clone\n"},
      {"empty object", " {} ", {}, "No global policies available to clone\n"},
      {"a name given twice keeps the later value",
       R"({"a":{"v":1},"b":2,"a":{"v":2}})",
       {{"a.yaml", "v: 2\n"}, {"b.yaml", "2\n"}},
       "Cloning: b to out/policy/b.yaml\nCloning: a to out/policy/a.yaml\n"},
      {"control characters in a name",
       R"({"\u0041\n\u001b[31m":1})",
       {{"A\n\x1b--31m.yaml", "1\n"}},
       "Cloning: A\n\\x1b[31m to out/policy/A\n\\x1b--31m.yaml\n"},
      {"array", "[]", {}, "", "Error: json: cannot unmarshal array into value of type map\n"},
      {"string", R"("x")", {}, "", "Error: json: cannot unmarshal string into value of type map\n"},
      {"empty body", "", {}, "", "Error: unexpected end of JSON input\n"},
      // A fault late in the answer: nothing is written.
      {"bad value", R"({"a":{"v":1},"b":{"v":tru}})", {}, "", "Error: invalid character '}' in literal true"},
      {"trailing text", R"({"a":1} x)", {}, "", "Error: invalid character 'x' after top-level value"},
      {"cut short", R"({"a":{"v":[1,2)", {}, "", "Error: unexpected end of JSON input\n"},
      {"cut short after a whole member",
       R"({"a":{"v":1},"b":{"v":2})",
       {},
       "",
       "Error: unexpected end of JSON input\n"},
      {"a number beyond a double's range late in the answer",
       R"({"a":{"v":1},"b":{"v":[0.5,-1e400]}})",
       {},
       "",
       "Error: json: cannot unmarshal number -1e400 into value of type float64\n"},
      {"the first number out of range is the one named",
       R"({"a":{"v":1},"b":1.5e309,"c":1e999})",
       {},
       "",
       "Error: json: cannot unmarshal number 1.5e309 into value of type float64\n"},
      {"a syntax error wins over an earlier number out of range",
       R"({"a":1e400,"b":{"v":tru}})",
       {},
       "",
       "Error: invalid character '}' in literal true"},
      {"numbers too small for a double are zero",
       R"({"a":1e-400,"b":"1e400"})",
       {{"a.yaml", "0\n"}, {"b.yaml", "\"1e400\"\n"}},
       "Cloning: a to out/policy/a.yaml\nCloning: b to out/policy/b.yaml\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer srv;
    srv.on("GET", "/api/v2/policy/clone").reply(200, c.body, "application/json");
    ZelvanRun z;
    z.useServer(srv.url());
    RunResult r = z.run({"policy", "clone", "out"});
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    // `policy clone` prints its own first line even when the answer fails.
    EXPECT_EQ(r.out, "Cloning all global policies...\n" + c.out);
    EXPECT_THAT(r.err, StartsWith(c.err));
    EXPECT_EQ(tree(fs::path(z.home().path()) / "out" / "policy"), c.files);
  }
}

TEST_F(CloneTest, PolicyClone) {
  srv_.on("GET", "/api/v2/policy/clone").reply(200, R"({"k":{"name":"k"}})", "application/json");
  RunResult r = z_.run({"policy", "clone", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Cloning all global policies...\nCloning: k to out/policy/k.yaml\n");
  // Without --promote, `policy clone` still sends promote=false.
  EXPECT_EQ(srv_.lastRequest().query, "promote=false");

  r = z_.run({"policy", "clone", "out", "--force", "--promote"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(srv_.lastRequest().query, "promote=true");

  // The first line comes before the directory check; the error is the kind's own.
  r = z_.run({"policy", "clone", "out", "--promote"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Cloning all global policies...\n");
  EXPECT_THAT(r.err, StartsWith("Error: out is not empty. Pass the --force flag to overwrite target subdirectories.\n"
                                "Usage:\n  zelvan policy clone <filepath> [flags]\n"));
  // The refused run sent no request.
  EXPECT_EQ(srv_.requests().size(), 2u);

  // This later registration is what the next run gets, as the expected 403 shows.
  srv_.on("GET", "/api/v2/policy/clone")
      .reply(403, R"({"statusCode":403,"error":"Forbidden","message":"no"})", "application/json");
  r = z_.run({"policy", "clone", "out", "--force"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: status code: 403\tmessage: no\n");
  // The policy directory from the earlier runs is gone, although nothing was fetched.
  EXPECT_FALSE(fs::exists(out() / "policy"));
}

// Clone, save every file back (as a dry run, then for real), clone again: the
// second clone is the first.
TEST(CloneSandbox, SavedFilesComeBackUnchanged) {
  // A seeded sandbox, so the first clone finds resources of every kind.
  SandboxProcess sandbox({.seed = true});
  ASSERT_FALSE(sandbox.url().empty());
  ZelvanRun z;
  z.useServer(sandbox.url(), "e2e-key");
  RunResult first = z.run({"clone", "first"});
  ASSERT_EQ(first.status, 0) << first.err;
  const fs::path home = fs::path(z.home().path());
  std::map<std::string, std::string> files = tree(home / "first");
  const std::map<std::string, std::string> groups = {
      {"data", "datasource"}, {"policy", "policy"}, {"purpose", "purpose"}, {"project", "project"}};
  std::set<std::string> kinds;
  // The first path component, e.g. "policy" from "policy/p.yaml".
  for (const auto& [path, text] : files) kinds.insert(path.substr(0, path.find('/')));
  EXPECT_EQ(kinds, (std::set<std::string>{"data", "policy", "purpose", "project"}));

  // Data sources before the projects that name them, purposes too.
  for (const char* kind : {"data", "purpose", "policy", "project"}) {
    for (const auto& [path, text] : files) {
      // A prefix test: rfind at position 0 only matches at the start.
      if (path.rfind(std::string(kind) + "/", 0) != 0) continue;
      SCOPED_TRACE(path);
      const std::string file = (home / "first" / path).string();
      // Dry run first; only then the real save.
      RunResult dry = z.run({groups.at(kind), "save", file, "--dryRun"});
      EXPECT_EQ(dry.status, 0) << dry.err;
      EXPECT_THAT(dry.out, HasSubstr("Save successful.\n"));
      RunResult saved = z.run({groups.at(kind), "save", file});
      EXPECT_EQ(saved.status, 0) << saved.err;
    }
  }
  RunResult second = z.run({"clone", "second"});
  ASSERT_EQ(second.status, 0) << second.err;
  // The second clone matches the first byte for byte.
  EXPECT_EQ(tree(home / "second"), files);

  // Cloning policies again with --promote into `second` leaves every file, of every kind,
  // unchanged.
  RunResult promoted = z.run({"policy", "clone", "second", "--force", "--promote"});
  ASSERT_EQ(promoted.status, 0) << promoted.err;
  EXPECT_EQ(tree(home / "second"), files);
}

}  // namespace
}  // namespace zelvan::test

// The built zelvan against servers, inputs and surroundings that try to do
// harm: control sequences in answers, redirects that would lose a change,
// closed standard descriptors, a broken HTTP library, too little memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "e2e/e2e.h"
#include "support/hostile_server.h"
#include "support/test_server.h"

namespace zelvan::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

#if defined(__SANITIZE_ADDRESS__)
#define ZELVAN_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELVAN_UNDER_ASAN 1
#endif
#endif

// Caps the address space of the shell and so of zelvan, in KiB: a run that
// tried to hold gigabytes fails to allocate instead. The address sanitizer
// reserves far more address space than any such cap leaves.
#ifdef ZELVAN_UNDER_ASAN
std::string limitMemory(int /*kib*/) { return ""; }
#else
std::string limitMemory(int kib) { return "ulimit -v " + std::to_string(kib) + " && "; }
#endif

// zelvan run through /bin/sh, for what RunOptions cannot express: closed
// descriptors, resource limits. `shell` ends by running "$0" "$@".
RunResult runThroughShell(const ZelvanRun& zr, const std::string& shell, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& extraEnv = {}) {
  RunOptions options;
  options.args = {"-c", shell, ZELVAN_BINARY};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.env = extraEnv;
  options.env["HOME"] = zr.home().path();
  options.cwd = zr.home().path();
  return runProcess("/bin/sh", options);
}

TEST(Hostile, ControlCharactersInErrorsAreShownEscaped) {
  TestServer srv;
  srv.on("GET", "/governance/purpose")
      .reply(400, R"({"statusCode":400,"message":"no\u001b[2J\u001b]0;owned\u0007\rway\u009b1m\ttab\nline"})",
             "application/json");
  ZelvanRun zr;
  zr.useServer(srv.url());
  RunResult r = zr.run({"purpose", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: status code: 400\tmessage: no\\x1b[2J\\x1b]0;owned\\x07\\rway\\u009b1m\ttab\nline\n");

  // Text from an argument too.
  r = zr.run({"purpose", "list", "--profile", "x\x1b[31mred"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: Invalid zelvan config for profile x\\x1b[31mred, run zelvan configure\n"));
}

TEST(Hostile, SaveAnsweredWithARedirectFailsInsteadOfSendingAGet) {
  TestServer srv;  // strict: a GET to the new location would fail the test
  srv.on("POST", "/api/v2/purpose").redirect(302, "/elsewhere");
  ZelvanRun zr;
  zr.useServer(srv.url());
  const std::string file = zr.home().write("p.yaml", "name: P\n");
  RunResult r = zr.run({"purpose", "save", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Saving purpose from " + file + "...\n");
  EXPECT_THAT(r.err, StartsWith("Error: Post \"" + srv.url("/api/v2/purpose?dryRun=false&reAcknowledgeRequired=false") +
                                "\": redirect 302 to \"" + srv.url("/elsewhere") +
                                "\" not followed: the POST would be sent again as a GET without its body\n"));
  EXPECT_EQ(srv.requests().size(), 1u);
}

// With standard output closed, the next descriptor the process opens would
// become descriptor 1, and the output would go into it: a connection, the
// HTTP library's own sockets, a file being written. While zelvan waits for
// the answer, its descriptors 0, 1 and 2 are looked at from outside.
TEST(Hostile, ClosedStandardDescriptorsAreReopenedOnDevNull) {
  ZelvanRun zr;
  const std::string pidFile = zr.home().path() + "/pid";
  std::vector<std::string> seen;
  HostileServer srv([&](HostileServer::Connection& c) {
    std::ifstream in(pidFile);
    std::string pid;
    in >> pid;
    for (int fd = 0; fd <= 2; ++fd) {
      std::error_code ec;
      seen.push_back(std::filesystem::read_symlink("/proc/" + pid + "/fd/" + std::to_string(fd), ec).string());
    }
    const std::string body = R"({"count":1,"purposes":[{"id":1,"name":"P"}]})";
    c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body);
  });
  zr.useServer(srv.url());
  RunResult r =
      runThroughShell(zr, R"(echo $$ > pid && exec "$0" "$@" <&- >&- 2>&-)", {"purpose", "list", "-o", "json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
}

TEST(Hostile, AnHttpLibraryThatCannotBeLoadedFailsTheRequestLikeAnyTransportError) {
  ZelvanRun zr;
  zr.useServer("http://127.0.0.1:9");
  // An empty file in the library path stands in for a broken libcurl.
  std::filesystem::create_directories(zr.home().path() + "/lib");
  (void)zr.home().write("lib/libcurl.so.4", "");
  zr.setEnv("LD_LIBRARY_PATH", zr.home().path() + "/lib");
  RunResult r = zr.run({"purpose", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: Get \"http://127.0.0.1:9/governance/purpose?noLimit=true\": cannot load the "
                                "HTTP library libcurl.so.4: "));
}

TEST(Hostile, RunningOutOfMemoryIsAnErrorNotAnAbort) {
#ifdef ZELVAN_UNDER_ASAN
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  ZelvanRun zr;
  zr.useServer("http://127.0.0.1:9");
  // A request file larger than the address space left to the process, but
  // under every size limit: reading it fails to allocate.
  const std::string file = zr.home().path() + "/big.yaml";
  std::filesystem::resize_file(zr.home().write("big.yaml", ""), 200u << 20);
  RunResult r = runThroughShell(zr, limitMemory(150000) + R"(exec "$0" "$@")", {"purpose", "save", file});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "Error: out of memory\n");
}

// Inputs without end: request files and what ReadFile reads end at their
// limit, whatever kind of file they are, and so does what the template makes
// of them. Nothing is sent.
TEST(Hostile, EndlessInputsAreRefusedWithTheirLimit) {
  ZelvanRun zr;
  zr.useServer("http://127.0.0.1:9");  // never contacted
  const std::string dir = zr.home().path();
  const std::string readsZero = zr.home().write("zero.yaml", "key: {{ReadFile \"/dev/zero\"}}\n");
  std::string doubling = "{{define \"t0\"}}" + std::string(4096, '#') + "{{end}}";
  for (int level = 1; level <= 40; ++level) {
    const std::string prev = "t" + std::to_string(level - 1);
    doubling += "{{define \"t" + std::to_string(level) + "\"}}{{template \"" + prev + "\"}}{{template \"" + prev +
                "\"}}{{end}}";
  }
  const std::string blowUp = zr.home().write("blowup.yaml", doubling + "key: {{template \"t40\"}}\n");
  const std::string big = zr.home().write("big.yaml", "");
  std::filesystem::resize_file(big, (uint64_t{256} << 20) + 1);
  const std::string bigKey = zr.home().write("key.bin", "");
  std::filesystem::resize_file(bigKey, (uint64_t{128} << 20) + 1);
  const std::string readsBig = zr.home().write("bigkey.yaml", "key: {{ReadFile \"" + bigKey + "\"}}\n");
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string name, file, stdinFrom, wantErr;
  };
  const std::vector<Case> cases = {
      {"device", "/dev/zero", "", "Error: read /dev/zero: larger than 256 MiB\n"},
      {"directory", dir, "", "Error: read " + dir + ": is a directory\n"},
      {"FIFO by name fed without end", fifo, "", "Error: read " + fifo + ": larger than 256 MiB\n"},
      {"regular file over the limit", big, "", "Error: read " + big + ": larger than 256 MiB\n"},
      {"standard input without end", "-", "/dev/zero", "Error: read standard input: larger than 256 MiB\n"},
      {"standard input by name without end", "/dev/stdin", "/dev/zero",
       "Error: read /dev/stdin: larger than 256 MiB\n"},
      {"ReadFile of a device", readsZero, "",
       "Error: template: zero.yaml:1:7: executing \"zero.yaml\" at <ReadFile \"/dev/zero\">: error calling ReadFile: "
       "read /dev/zero: larger than 128 MiB\n"},
      {"ReadFile of a file over its limit", readsBig, "", "read " + bigKey + ": larger than 128 MiB\n"},
      {"template output doubling 40 times", blowUp, "", "output exceeds the limit of 256 MiB\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string redirect = c.stdinFrom.empty() ? "" : " < " + c.stdinFrom;
    // The FIFO gets a writer that never stops; it ends when zelvan has gone.
    const std::string feed = c.file == fifo ? "(cat /dev/zero > " + fifo + " 2>/dev/null &) && " : "";
    RunResult r =
        runThroughShell(zr, limitMemory(2000000) + feed + R"(exec "$0" "$@")" + redirect, {"purpose", "save", c.file});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string firstLine = r.err.substr(0, r.err.find('\n') + 1);
    EXPECT_THAT(firstLine, StartsWith("Error: "));
    EXPECT_THAT(firstLine, ::testing::EndsWith(c.wantErr));
    EXPECT_THAT(r.err, HasSubstr("Usage:"));
  }
}

// Pipes a user names are read as request files and as the body of `api
// --input`, just as "-" reads standard input.
TEST(Hostile, PipesAreReadAsRequestFiles) {
  TestServer srv;
  srv.on("POST", "/api/v2/purpose").reply(200, "{}", "application/json");
  srv.on("POST", "/v1/tag").reply(200, "{}", "application/json");
  ZelvanRun zr;
  zr.useServer(srv.url());
  const std::string fifo = zr.home().path() + "/p.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string name, shell;
    std::vector<std::string> args;
    std::string wantBody;
  };
  const std::vector<Case> cases = {
      {"standard input by name",
       R"(printf 'name: piped\n' | "$0" "$@")",
       {"purpose", "save", "/dev/stdin"},
       R"({"name":"piped"})"},
      {"FIFO by name",
       "(printf 'name: fifo\\n' > " + fifo + " &) && exec \"$0\" \"$@\"",
       {"purpose", "save", fifo},
       R"({"name":"fifo"})"},
      {"api --input from a pipe",
       R"(printf '{"a": [1]}' | "$0" "$@")",
       {"api", "v1/tag", "-X", "POST", "--input", "/dev/stdin"},
       R"({"a": [1]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = runThroughShell(zr, c.shell, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(srv.lastRequest().body, c.wantBody);
  }
}

}  // namespace
}  // namespace zelvan::test

// `zelvan configure`: the questions typed on a real terminal (the binary on a
// pseudo-terminal), and, in process with the questions answered by the
// bundle's prompter, the attempts, the TLS settings saved and how the file
// is written.
#include "cmd/configure/configure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "client/http.h"
#include "e2e/e2e.h"
#include "fs/fs.h"
#include "prompt/prompt.h"
#include "support/in_process.h"
#include "support/net.h"
#include "support/pty.h"
#include "support/scoped_env.h"
#include "support/test_server.h"

namespace zelvan::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Drives `zelvan configure` in three ways. The built binary is run on a pseudo-terminal, where
// Session waits for each question and types its answer. The binary is also run with piped standard
// input to use the flag-driven mode. Finally, the command tree is run in process, with InProcess
// answering the questions. Each test starts a TestServer that answers the credential test at
// /bim/rpc/user/current, then checks the written file and its mode, the screen or output streams,
// and the number of requests. profileYaml builds the expected profile block, and the OpenSSL
// helpers rebuild the certificate listing that the manual TLS check prints.
const std::string kUrlQuestion = "? What is the url of the zelvan instance you use?: ";
// The trailing two spaces are part of what the terminal shows, and waitFor must match them
// exactly.
const std::string kKeyQuestion = "? What is the api key of your zelvan user account?:  ";
const std::string kIgnoreQuestion = "? Do you want to ignore TLS checks?: (y/N) ";
const std::string kPathQuestion =
    "? Input path to certificate file, if none leave blank to manually verify TLS Certificate: ";
const std::string kTrustQuestion = "? Are these certificates trustworthy (will ignore the TLS Check)? (y/N) ";
// Key sequences appended to the typed text to end an answer or to interrupt the program.
const std::string kEnter(PtyRun::kEnter);
const std::string kInterrupt(PtyRun::kInterrupt);

std::string profileYaml(const std::string& name, const std::string& key, const std::string& externalTls,
                        const std::string& host, bool ignoreTls) {
  return name + ":\n  api_key: " + key + "\n  external_tls: " + externalTls + "\n  host: " + host +
         "\n  ignore_tls: " + (ignoreTls ? "true" : "false") + "\n";
}

// One step of a conversation: wait until `shown` appears, then type `keys`.
struct Step {
  std::string shown;
  std::string keys;
};

// `zelvan configure` on a pseudo-terminal with a temporary HOME; standard
// error apart from the screen.
class Session {
 public:
  // HOME and the working directory are both the temporary home, so the default file lands at
  // <home>/.zelvancfg.yaml. With standard error kept apart, screen() holds only what the terminal
  // displayed.
  explicit Session(const Home& home, std::vector<std::string> args = {"configure"}) {
    RunOptions options;
    options.args = std::move(args);
    options.env = {{"HOME", home.path()}};
    options.cwd = home.path();
    run_ = std::make_unique<PtyRun>(ZELVAN_BINARY, options, PtyRun::Options{.separateStderr = true});
  }

  // Plays the steps; false (with the screen reported) when one is not shown.
  bool play(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      if (!run_->waitFor(step.shown)) {
        ADD_FAILURE() << "not shown: " << step.shown << "\nscreen:\n" << run_->screen() << "\nerr:\n" << run_->err();
        return false;
      }
      run_->type(step.keys);
    }
    return true;
  }

  // Waits up to 20 seconds and returns the exit status.
  int wait() { return run_->wait(std::chrono::seconds(20)); }
  [[nodiscard]] std::string screen() const { return run_->screen(); }
  [[nodiscard]] const std::string& err() const { return run_->err(); }

 private:
  std::unique_ptr<PtyRun> run_;
};

// Returns the permission bits, including setuid, setgid and sticky, or -1 if stat fails. For
// example, a regular file with mode 0100600 gives 0600.
int fileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

TEST(ConfigureTerminal, FirstConfigureWritesTheProfile) {
  TestServer srv;
  srv.on("GET", "/bim/rpc/user/current").reply(200, R"({"id":1})", "application/json");
  Home home;
  Session s(home);
  // A typo mended with Backspace in each answer.
  ASSERT_TRUE(s.play(
      {{kUrlQuestion, srv.url() + "/x" + std::string(PtyRun::kBackspace) + std::string(PtyRun::kBackspace) + kEnter},
       {kKeyQuestion, "s3cr3x" + std::string(PtyRun::kBackspace) + "t" + kEnter}}));
  EXPECT_EQ(s.wait(), 0);
  const std::string path = home.path() + "/.zelvancfg.yaml";
  EXPECT_EQ(home.read(".zelvancfg.yaml"), profileYaml("default", "s3cr3t", "\"\"", srv.url(), false));
  EXPECT_EQ(fileMode(path), 0600);
  // Each key character echoes as '*' and Backspace erases one with "\b \b": six stars for
  // "s3cr3x", one erased, one more for "t".
  EXPECT_THAT(s.screen(), EndsWith(kKeyQuestion + "******\b \b*\n\nUpdated the config at " + path + "\n"));
  EXPECT_THAT(s.screen(), Not(HasSubstr("s3cr3")));
  EXPECT_EQ(s.err(), "");
  const RecordedRequest r = srv.lastRequest();
  EXPECT_EQ(r.target, "/bim/rpc/user/current");
  EXPECT_EQ(r.header("Authorization"), "Bearer s3cr3t");
  // A passing first test sends exactly one request.
  EXPECT_EQ(srv.requests().size(), 1u);
}

TEST(ConfigureTerminal, AddsAProfileBesideTheOthers) {
  TestServer srv;
  srv.on("GET", "/bim/rpc/user/current").reply(200);
  Home home;
  // The file has a comment, a capitalised profile name and key, an unknown field "extra", and a
  // top-level value that is not a profile.
  const std::string file = home.write("team.yaml",
                                      "# a comment\n"
                                      "Default:\n  host: https://old.example\n  API_KEY: old-key\n  extra: kept\n"
                                      "team: blue\n");
  ::chmod(file.c_str(), 0644);
  // "Prod" is saved as "prod". The extra positional argument does not stop the command.
  Session s(home, {"configure", "--config", file, "--profile", "Prod", "ignored-argument"});
  ASSERT_TRUE(s.play({{kUrlQuestion, srv.url() + kEnter}, {kKeyQuestion, "k" + kEnter}}));
  EXPECT_EQ(s.wait(), 0);
  // The rewrite drops the comment, lowercases the keys and sorts them, and keeps "extra" and
  // "team". The new profile takes its alphabetical place between "default" and "team".
  EXPECT_EQ(home.read("team.yaml"), "default:\n  api_key: old-key\n  extra: kept\n  host: https://old.example\n" +
                                        profileYaml("prod", "k", "\"\"", srv.url(), false) + "team: blue\n");
  EXPECT_EQ(fileMode(file), 0600);  // tightened
  EXPECT_THAT(s.screen(), EndsWith("\nUpdated the config at " + file + "\n"));
}

TEST(ConfigureTerminal, EmptyUrlIsAskedAgainAndAnEmptyKeyIsTested) {
  TestServer srv;
  srv.on("GET", "/bim/rpc/user/current").reply(200);
  Home home;
  Session s(home);
  // An empty URL is refused and asked again. An empty key is accepted, tested without any
  // Authorization header, and saved as "\"\"".
  ASSERT_TRUE(s.play({{kUrlQuestion, kEnter},
                      {"X Sorry, your reply was invalid: Value is required\n" + kUrlQuestion, srv.url() + kEnter},
                      {kKeyQuestion, kEnter}}));
  EXPECT_EQ(s.wait(), 0);
  EXPECT_EQ(home.read(".zelvancfg.yaml"), profileYaml("default", "\"\"", "\"\"", srv.url(), false));
  EXPECT_FALSE(srv.lastRequest().hasHeader("Authorization"));
}

TEST(ConfigureTerminal, WrongKeyOffersTheTlsChoicesThenStartsAgain) {
  TestServer srv;
  srv.on("GET", "/bim/rpc/user/current")
      .reply(401, R"({"statusCode":401,"error":"Unauthorized","message":"bad key"})", "application/json");
  Home home;
  Session s(home);
  // After the 401, "maybe" is refused and "YES" is accepted regardless of case. The flow then
  // returns to the URL question, and the interrupt there ends the run.
  ASSERT_TRUE(s.play(
      {{kUrlQuestion, srv.url() + kEnter},
       {kKeyQuestion, "wrong-key-123" + kEnter},
       {kIgnoreQuestion, "maybe" + kEnter},
       {"X Sorry, your reply was invalid: \"maybe\" is not a valid answer, please try again.\n" + kIgnoreQuestion,
        "YES" + kEnter},
       // A new attempt, with no answers kept from the first.
       {kUrlQuestion, kInterrupt}}));
  EXPECT_EQ(s.wait(), 0);
  // The message carries two spaces after the colon, unlike the flag-driven mode's single space.
  EXPECT_EQ(s.err(), "Error testing credentials:  The provided api key is not valid\n");
  // The file still reads "{}\n" because no profile was written.
  EXPECT_EQ(home.read(".zelvancfg.yaml"), "{}\n");
  EXPECT_EQ(srv.requests().size(), 2u);
  // The refused key appears nowhere on screen.
  EXPECT_THAT(s.screen(), Not(HasSubstr("wrong-key")));
  EXPECT_THAT(s.screen(), Not(HasSubstr("Updated the config")));
}

// The notAfter date of a PEM certificate as the manual check prints it.
std::string expiryOf(const std::string& pem) {
  static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  std::tm tm{};
  if (cert == nullptr || ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) != 1) return "<bad certificate>";
  X509_free(cert);
  char day[3];
  std::snprintf(day, sizeof day, "%02d", tm.tm_mday);
  // tm_year counts from 1900, and tm_mon runs from 0 to 11, which is used as the index into
  // kMonths.
  return std::to_string(tm.tm_year + 1900) + "-" + kMonths[tm.tm_mon] + "-" + day;
}

// Returns an empty string when the certificate cannot be read or has no common name, because cn
// starts empty.
std::string subjectCommonName(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  char cn[256] = "";
  if (cert != nullptr) X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  X509_free(cert);
  return cn;
}

// What the manual check shows for the test server's leaf and intermediate.
std::string shownChain(const TestCerts& certs) {
  const std::string root = subjectCommonName(certs.rootPem());
  return "\nVerifying TLS Certificate Manually:\n"
         "Certificate with \n Issuer Name: CN=Zelvan Test Intermediate,O=Zelvan Test \n Expiration: " +
         expiryOf(certs.leafPem()) +
         ", \n Common Name: Zelvan Test Intermediate \n "
         "Certificate with \n Issuer Name: CN=" +
         root + ",O=Zelvan Test \n Expiration: " + expiryOf(certs.intermediatePem()) + ", \n Common Name: " + root +
         " \n " + kTrustQuestion;
}

TEST(ConfigureTerminal, EachTlsChoiceIsSaved) {
  const TestCerts& certs = TestCerts::shared();
  TestServer srv(TestServer::Https(certs));  // not trusted by the system
  srv.on("GET", "/bim/rpc/user/current").reply(200);
  const std::string hostAndPort = "127.0.0.1:" + std::to_string(srv.port());
  struct Case {
    std::string name;
    std::string host;  // as typed
    std::vector<Step> tlsSteps;
    std::string externalTls;  // as written to the file
    bool ignoreTls;
  };
  // Three ways to make the test pass against an untrusted server: turn the checks off, name the
  // root certificate file, or accept the shown chain. Only the first and last save ignore_tls as
  // true.
  const std::vector<Case> cases = {
      {"ignore the checks", srv.url(), {{kIgnoreQuestion, "y" + kEnter}}, "\"\"", true},
      {"a certificate file",
       srv.url(),
       {{kIgnoreQuestion, kEnter}, {kPathQuestion, certs.rootFile() + kEnter}},
       certs.rootFile(),
       false},
      // A host typed without a scheme is checked on its port; blanks count as
      // no path, and are what is stored.
      {"the shown chain accepted",
       hostAndPort,
       {{kIgnoreQuestion, "n" + kEnter}, {kPathQuestion, "  " + kEnter}, {shownChain(certs), "y" + kEnter}},
       "'  '",
       true},
  };
  // A fresh home and session for each case, so no file or answer carries over from one case to the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    Session s(home);
    std::vector<Step> steps = {{kUrlQuestion, c.host + kEnter}, {kKeyQuestion, "k" + kEnter}};
    steps.insert(steps.end(), c.tlsSteps.begin(), c.tlsSteps.end());
    ASSERT_TRUE(s.play(steps));
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(s.err(), "");
    EXPECT_EQ(home.read(".zelvancfg.yaml"), profileYaml("default", "k", c.externalTls, c.host, c.ignoreTls));
    EXPECT_THAT(s.screen(), HasSubstr("Updated the config at"));
  }
}

// Enter at the trust question takes the default, No. The test then fails in the handshake, the
// flow returns to the URL question, and the interrupt there ends with status 0 and nothing
// written.
TEST(ConfigureTerminal, RefusedChainLeadsToANewAttempt) {
  const TestCerts& certs = TestCerts::shared();
  TestServer srv(TestServer::Https(certs));
  srv.allowUnmatched();  // the refused tests end in the handshake
  Home home;
  Session s(home);
  ASSERT_TRUE(s.play({{kUrlQuestion, srv.url() + kEnter},
                      {kKeyQuestion, "k" + kEnter},
                      {kIgnoreQuestion, kEnter},
                      {kPathQuestion, kEnter},
                      {shownChain(certs), kEnter},
                      {kUrlQuestion, kInterrupt}}));
  EXPECT_EQ(s.wait(), 0);
  // Only the start of the error is fixed; the handshake failure text that follows is not checked.
  EXPECT_THAT(s.err(), StartsWith("Error testing credentials:  Get \"" + srv.url("/bim/rpc/user/current") + "\": "));
  EXPECT_EQ(home.read(".zelvancfg.yaml"), "{}\n");
}

TEST(ConfigureTerminal, InterruptAtAnyQuestionWritesNothing) {
  const TestCerts& certs = TestCerts::shared();
  TestServer srv(TestServer::Https(certs));
  srv.allowUnmatched();
  // The full sequence of questions for a server whose certificate is not trusted, when the checks
  // are kept on and no file is given.
  const std::vector<Step> all = {{kUrlQuestion, srv.url() + kEnter},
                                 {kKeyQuestion, "k" + kEnter},
                                 {kIgnoreQuestion, "n" + kEnter},
                                 {kPathQuestion, kEnter},
                                 {kTrustQuestion, kEnter}};
  const std::string before = profileYaml("default", "old", "\"\"", "https://old.example", false);
  // For each index, every earlier question is answered, then "half" is typed and interrupted at
  // this one. For example, at=1 answers the URL and interrupts the key question. The existing
  // profile must survive untouched.
  for (size_t at = 0; at < all.size(); ++at) {
    SCOPED_TRACE(all[at].shown);
    Home home;
    (void)home.write(".zelvancfg.yaml", before);
    Session s(home);
    std::vector<Step> steps(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(at));
    steps.push_back({all[at].shown, "half" + kInterrupt});
    ASSERT_TRUE(s.play(steps));
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(home.read(".zelvancfg.yaml"), before);
    EXPECT_EQ(s.err(), "");
    // Nothing after the interrupted question but the end of its line.
    const std::string screen = s.screen();
    const size_t shown = screen.rfind(all[at].shown);
    ASSERT_NE(shown, std::string::npos);
    // The key question echoes "half" as four stars.
    const std::string echo = all[at].shown == kKeyQuestion ? "****" : "half";
    // After an interrupt, only the echo of the partial answer and the end of its line follow the
    // question.
    EXPECT_EQ(screen.substr(shown + all[at].shown.size()), echo + "\n");
  }
}

TEST(ConfigureTerminal, ClosedInputEndsWithTheError) {
  Home home;
  Session s(home);
  // End of input at the first question exits 1 with the usage text and writes nothing, unlike an
  // interrupt, which exits 0.
  ASSERT_TRUE(s.play({{kUrlQuestion, std::string(PtyRun::kEndOfInput)}}));
  EXPECT_EQ(s.wait(), 1);
  EXPECT_THAT(s.err(), StartsWith("Error: Error getting config info: a terminal is needed to answer the questions, "
                                  "and standard input was closed\nUsage:\n  zelvan configure\n"));
  EXPECT_EQ(home.read(".zelvancfg.yaml"), "{}\n");
}

TEST(ConfigureTerminal, UnreachableHostFailsTheManualCheck) {
  int port = 0;
  const int fd = net::refusingLoopbackPort(port);  // nothing listens there
  ASSERT_GE(fd, 0);
  // Closes the socket when the test ends, including when an ASSERT below returns early.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  Home home;
  Session s(home);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(s.play({{kUrlQuestion, host + kEnter},
                      {kKeyQuestion, "k" + kEnter},
                      {kIgnoreQuestion, kEnter},
                      {kPathQuestion, kEnter}}));
  EXPECT_EQ(s.wait(), 1);
  // The screen stops at the heading, so the failed connection is reported before any certificate
  // is shown.
  EXPECT_THAT(s.screen(), EndsWith(kPathQuestion + "\n\nVerifying TLS Certificate Manually:\n"));
  EXPECT_THAT(s.err(), StartsWith("Error: Error getting config info: connect to " + host +
                                  ": Connection refused\nUsage:\n  zelvan configure\n"));
  EXPECT_EQ(home.read(".zelvancfg.yaml"), "{}\n");
}

TEST(Configure, WithoutATerminalFailsAtOnce) {
  // Both empty input and input that holds the answers fail at once. timedOut being false shows the
  // command did not wait to read them.
  for (const std::string input : {"", "http://127.0.0.1:1\nkey\n"}) {
    SCOPED_TRACE(input);
    ZelvanRun z;
    RunResult r = z.run({"configure"}, input);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("Error: Error getting config info: a terminal is needed to answer the questions, "
                                  "and standard input is not one\n"
                                  "Without a terminal, give the answers as flags: zelvan configure --host URL "
                                  "--with-api-key [--ignore-tls | --external-tls PATH], with the API key as the one "
                                  "line of standard input\nUsage:\n  zelvan configure\n"));
    EXPECT_EQ(z.home().read(".zelvancfg.yaml"), "{}\n");
  }
}

TEST(ConfigureWithoutQuestions, WritesTheProfileItsTestPassedWith) {
  const TestCerts& certs = TestCerts::shared();
  TestServer plain;
  TestServer https(TestServer::Https(certs));  // not trusted by the system
  // Both servers accept any key, so each case differs only in how the key is read and which TLS
  // settings are needed.
  for (TestServer* srv : {&plain, &https}) srv->on("GET", "/bim/rpc/user/current").reply(200, "{}", "application/json");
  struct Case {
    std::string name;
    TestServer* server;
    std::vector<std::string> flags;  // after --host URL --with-api-key
    std::string input;
    std::string externalTls;  // as written to the file
    bool ignoreTls;
  };
  const std::vector<Case> cases = {
      {"a line", &plain, {}, "ci-key\n", "\"\"", false},
      {"no line break", &plain, {}, "ci-key", "\"\"", false},
      {"CRLF and blank lines after", &plain, {}, "ci-key\r\n\n", "\"\"", false},
      {"checks off", &https, {"--ignore-tls"}, "ci-key\n", "\"\"", true},
      {"a certificate file", &https, {"--external-tls", certs.rootFile()}, "ci-key\n", certs.rootFile(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZelvanRun z;
    std::vector<std::string> args = {"configure", "--host", c.server->url(), "--with-api-key"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const RunResult r = z.run(args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "\nUpdated the config at " + z.home().path() + "/.zelvancfg.yaml\n");
    EXPECT_EQ(z.home().read(".zelvancfg.yaml"),
              profileYaml("default", "ci-key", c.externalTls, c.server->url(), c.ignoreTls));
    EXPECT_EQ(fileMode(z.home().path() + "/.zelvancfg.yaml"), 0600);
    EXPECT_EQ(c.server->lastRequest().header("Authorization"), "Bearer ci-key");
    // The profile written works.
    EXPECT_EQ(z.run({"api", "bim/rpc/user/current"}).status, 0);
  }
}

TEST(ConfigureWithoutQuestions, KeepsTheOtherProfilesAndIgnoresTheEnvironment) {
  TestServer srv;
  srv.on("GET", "/bim/rpc/user/current").reply(200);
  ZelvanRun z;
  // The file has an existing "default" profile and a top-level value that must both survive.
  const std::string file = z.home().write("team.yaml", "default:\n  host: h\n  api_key: k\nteam: blue\n");
  // Neither the connection variables nor the file's TLS settings reach the
  // profile: it holds the flags' answers alone.
  z.setEnv("ZELVAN_HOST", "https://env.example");
  z.setEnv("ZELVAN_API_KEY", "env-key");
  z.setEnv("ZELVAN_IGNORE_TLS", "true");
  const RunResult r =
      z.run({"configure", "--config", file, "--profile", "Prod", "--host", srv.url(), "--with-api-key"}, "ci-key\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\nUpdated the config at " + file + "\n");
  // The existing profile's keys are sorted, and the new profile is inserted with the flags' values
  // only.
  EXPECT_EQ(z.home().read("team.yaml"), "default:\n  api_key: k\n  host: h\n" +
                                            profileYaml("prod", "ci-key", "\"\"", srv.url(), false) + "team: blue\n");
  EXPECT_EQ(srv.lastRequest().header("Authorization"), "Bearer ci-key");
}

TEST(ConfigureWithoutQuestions, FailuresWriteNothing) {
  const TestCerts& certs = TestCerts::shared();
  TestServer srv;
  srv.on("GET", "/bim/rpc/user/current")
      .reply(401, R"({"statusCode":401,"error":"Unauthorized","message":"bad key"})", "application/json");
  TestServer https(TestServer::Https(certs));
  https.allowUnmatched();  // the test ends in the handshake
  const std::string usage = "Usage:\n  zelvan configure\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;  // after "configure"
    std::string input;
    std::string err;  // standard error starts with it
    bool usage;       // the usage text follows
    size_t requests;  // sent to srv
  };
  // requests counts only the calls that reach srv. The refused key sends one. The untrusted
  // certificate sends none, because it goes to the HTTPS server. Every flag error fails before any
  // test. Note that "\nk\n" is refused, while "ci-key\r\n\n" above was accepted: blank lines may
  // only come after the key.
  const std::vector<Case> cases = {
      {"refused key",
       {"--host", srv.url(), "--with-api-key"},
       "wrong-key\n",
       "Error: Error testing credentials: The provided api key is not valid\n",
       false,
       1},
      {"untrusted certificate",
       {"--host", https.url(), "--with-api-key"},
       "k\n",
       "Error: Error testing credentials: Get \"" + https.url("/bim/rpc/user/current") + "\": ",
       false,
       0},
      {"no key",
       {"--host", srv.url(), "--with-api-key"},
       "",
       "Error: --with-api-key: standard input holds no API key\n",
       true,
       0},
      {"empty line",
       {"--host", srv.url(), "--with-api-key"},
       "\nk\n",
       "Error: --with-api-key: standard input holds more than the one line of the API key\n",
       true,
       0},
      {"two lines",
       {"--host", srv.url(), "--with-api-key"},
       "k\nmore\n",
       "Error: --with-api-key: standard input holds more than the one line of the API key\n",
       true,
       0},
      {"host alone",
       {"--host", srv.url()},
       "k\n",
       "Error: configuring without questions needs both --host URL and --with-api-key\n",
       true,
       0},
      {"key alone",
       {"--with-api-key"},
       "k\n",
       "Error: configuring without questions needs both --host URL and --with-api-key\n",
       true,
       0},
      {"TLS flag alone",
       {"--ignore-tls"},
       "",
       "Error: configuring without questions needs both --host URL and --with-api-key\n",
       true,
       0},
      {"empty host",
       {"--host", "", "--with-api-key"},
       "k\n",
       "Error: --host needs the url of the zelvan instance\n",
       true,
       0},
      {"both TLS choices",
       {"--host", srv.url(), "--with-api-key", "--ignore-tls", "--external-tls", "ca.pem"},
       "k\n",
       "Error: --ignore-tls and --external-tls cannot be used together\n",
       true,
       0},
  };
  const std::string before = "default:\n  host: old\n";
  // srv is shared across cases, so the expected request count is a running total. It becomes 1
  // after the first case and stays 1 afterwards.
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZelvanRun z;
    z.writeConfig(before);
    std::vector<std::string> args = {"configure"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = z.run(args, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith(c.err));
    // Credential failures print no usage text; flag errors print it.
    EXPECT_EQ(r.err.find(usage) != std::string::npos, c.usage) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("wrong-key")));
    EXPECT_EQ(z.home().read(".zelvancfg.yaml"), before);
    sent += c.requests;
    EXPECT_EQ(srv.requests().size(), sent);
  }
}

// In-process runs of the whole tree through the harness, the questions
// answered by its prompter, against a live server and the disk.
class ConfigureScripted : public ::testing::Test {
 protected:
  // Requests go through the curl transport and files through the operating system's file system,
  // so each test talks to a live TestServer and writes real files. A test may replace the file
  // system afterwards, as the failed-write test does.
  void SetUp() override {
    env_.withoutProxies();
    zelvan_.useTransport(client::http::curlTransport()).useFileSystem(fs::osFileSystem());
  }

  // One attempt's two questions and their answers.
  void attempt(const std::string& host, const std::string& key) { zelvan_.text(kUrl, host).secret(kKey, key); }
  // "Do you want to ignore TLS checks?:" and its answer.
  void ignoreTls(bool answer) { zelvan_.confirm(kIgnore, answer); }

  // Runs `zelvan configure --config <file> <extra>`.
  Outcome run(const std::string& file, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"configure", "--config", file};
    args.insert(args.end(), extra.begin(), extra.end());
    return zelvan_.run(args);
  }

  // Counts how many times the ignore-TLS question was asked during the run.
  static size_t ignoreAsked(const Outcome& r) { return std::count(r.questions.begin(), r.questions.end(), kIgnore); }

  // These question texts lack the terminal's "? " prefix and some of its trailing spaces. The key
  // question keeps one trailing space.
  static constexpr const char* kUrl = "What is the url of the zelvan instance you use?:";
  static constexpr const char* kKey = "What is the api key of your zelvan user account?: ";
  static constexpr const char* kIgnore = "Do you want to ignore TLS checks?:";

  ScopedEnv env_;
  InProcess zelvan_;
};

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(ConfigureScripted, AttemptsGoOnUntilATestPasses) {
  TestServer srv;
  // Only "good-key" is accepted, so the first two attempts fail with 401 and the third passes.
  srv.on("GET", "/bim/rpc/user/current").handle([](const RecordedRequest& r) {
    if (r.header("Authorization") == "Bearer good-key") return Reply{200, "{}"};
    return Reply{401, R"({"statusCode":401,"message":"no"})", {{"Content-Type", "application/json"}}};
  });
  TempDir dir;
  const std::string file = dir.write("c.yaml", "{}\n");
  attempt(srv.url(), "bad-key-1");
  ignoreTls(true);
  attempt(srv.url(), "bad-key-2");
  ignoreTls(true);
  attempt(srv.url(), "good-key");
  const Outcome r = run(file);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "Error testing credentials:  The provided api key is not valid\n"
            "Error testing credentials:  The provided api key is not valid\n");
  EXPECT_EQ(r.out, "\nUpdated the config at " + file + "\n");
  EXPECT_EQ(ignoreAsked(r), 2u);
  // Three attempts sent five requests in all, while each failed attempt wrote one error line.
  EXPECT_EQ(srv.requests().size(), 5u);
  // The last test passed with the checks off that an earlier attempt chose:
  // the profile keeps the settings its test passed with.
  EXPECT_EQ(fileText(file), profileYaml("default", "good-key", "\"\"", srv.url(), true));
  // Neither refused key appears in any output.
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("bad-key")));
}

TEST_F(ConfigureScripted, TheProfilesTlsSettingsServeTheFirstTestAndAreSaved) {
  const TestCerts& certs = TestCerts::shared();
  TestServer srv(TestServer::Https(certs));
  srv.on("GET", "/bim/rpc/user/current").reply(200);
  TempDir dir;
  // The existing external_tls path makes the first test pass against the untrusted server, so the
  // ignore question is never asked and the path is saved again.
  const std::string file = dir.write("c.yaml", "default:\n  external_tls: " + certs.rootFile() + "\n");
  attempt(srv.url(), "k");
  const Outcome r = run(file);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ignoreAsked(r), 0u);
  EXPECT_EQ(fileText(file), profileYaml("default", "k", certs.rootFile(), srv.url(), false));
}

TEST_F(ConfigureScripted, TheEnvironmentsConnectionIsNeitherTestedNorSaved) {
  const TestCerts& certs = TestCerts::shared();
  TestServer srv(TestServer::Https(certs));  // not trusted by the system
  srv.on("GET", "/bim/rpc/user/current").reply(200);
  srv.allowUnmatched();  // the first test ends in the handshake
  // If the host, key or ZELVAN_IGNORE_TLS from the environment were used, the first test would
  // pass without asking. The single ignore question and the saved key "k" show that they were not
  // used.
  zelvan_.env("ZELVAN_HOST", srv.url()).env("ZELVAN_API_KEY", "env-key").env("ZELVAN_IGNORE_TLS", "true");
  TempDir dir;
  const std::string file = dir.write("c.yaml", "{}\n");
  attempt(srv.url(), "k");
  ignoreTls(true);
  const Outcome r = run(file);
  ASSERT_EQ(r.status, 0) << r.err;
  // The first test ran with the checks on, as the file has it.
  EXPECT_EQ(ignoreAsked(r), 1u);
  EXPECT_EQ(fileText(file), profileYaml("default", "k", "\"\"", srv.url(), true));
  EXPECT_EQ(srv.lastRequest().header("Authorization"), "Bearer k");
}

TEST_F(ConfigureScripted, AnInterruptEndsSuccessfullyWithNothingDone) {
  TempDir dir;
  const std::string file = dir.write("c.yaml", "x: 1\n");
  // The URL answer is an error whose message is prompt::kInterrupt. The run treats it as an
  // interrupt: status 0, no output, and the file kept.
  zelvan_.text(kUrl, Error::msg(std::string(prompt::kInterrupt)));
  const Outcome r = run(file);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(fileText(file), "x: 1\n");
}

TEST_F(ConfigureScripted, WritesThroughASymlinkAndNeverLoosensTheMode) {
  TestServer srv;
  srv.on("GET", "/bim/rpc/user/current").reply(200);
  struct Case {
    int before, after;
  };
  // Modes 0644 and 0640 are tightened to 0600, 0600 stays as it is, and the read-only 0400 stays
  // 0400.
  for (const Case& c : std::vector<Case>{{0644, 0600}, {0640, 0600}, {0600, 0600}, {0400, 0400}}) {
    SCOPED_TRACE(c.before);
    TempDir dir;
    std::filesystem::create_directory(dir.path() + "/real");
    const std::string target = dir.write("real/zelvan.yaml", "other:\n  host: h\n");
    ::chmod(target.c_str(), static_cast<mode_t>(c.before));
    const std::string link = dir.path() + "/link.yaml";
    std::filesystem::create_symlink("real/zelvan.yaml", link);
    attempt(srv.url(), "k");
    const Outcome r = run(link);
    ASSERT_EQ(r.status, 0) << r.err;
    // The link is still a link after the write, so the write went to the target rather than
    // replacing the link.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(fileMode(target), c.after);
    // The new default profile sorts before the existing "other" profile.
    EXPECT_EQ(fileText(target), profileYaml("default", "k", "\"\"", srv.url(), false) + "other:\n  host: h\n");
    // The message names the path that was given, the link, and not its target.
    EXPECT_THAT(r.out, EndsWith("Updated the config at " + link + "\n"));
    // The first entry in real/ is still named zelvan.yaml.
    EXPECT_EQ(std::filesystem::directory_iterator(dir.path() + "/real")->path().filename(), "zelvan.yaml");
  }
}

TEST_F(ConfigureScripted, AFailedWriteKeepsTheFileAndNeverShowsTheKey) {
  TestServer srv;
  srv.on("GET", "/bim/rpc/user/current").reply(200);
  // Files go through the replaceable file system: here one that holds too
  // little for the new text.
  const std::string before = "default:\n  host: h\n";
  // The existing text is 19 bytes, so the capacity is 27: enough for that text but not for the new
  // profile.
  auto memory = fs::memoryFileSystem(before.size() + 8);
  ASSERT_TRUE(memory->mkdirAll("/cfg", 0700).ok());
  ASSERT_TRUE(memory->writeFile("/cfg/c.yaml", before, 0600, false).ok());
  zelvan_.useFileSystem(memory);
  attempt(srv.url(), "very-secret-key");
  const Outcome r = run("/cfg/c.yaml");
  ASSERT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("no space left on device"));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("very-secret-key")));
  EXPECT_EQ(r.out, "");
  auto kept = memory->readFile("/cfg/c.yaml");
  ASSERT_TRUE(kept.ok());
  // After the failed write, the file still holds exactly its previous text.
  EXPECT_EQ(*kept, before);
}

// Each certificate is laid out as its issuer name, its expiry as year-MonthName-two-digit-day, and
// its common name. An empty common name leaves two spaces before the line break, and control
// characters are printed as \x escapes.
TEST(ConfigureCertificateText, LayoutOfOneCertificate) {
  struct Case {
    client::PeerCertificate certificate;
    std::string want;
  };
  using namespace std::chrono;
  const std::vector<Case> cases = {
      {{"CN=Example CA,O=Example,C=US", "Example CA", 2031y / March / 7},
       "Certificate with \n Issuer Name: CN=Example CA,O=Example,C=US \n Expiration: 2031-March-07, \n "
       "Common Name: Example CA \n "},
      {{"O=No Name", "", 2024y / December / 31},
       "Certificate with \n Issuer Name: O=No Name \n Expiration: 2024-December-31, \n Common Name:  \n "},
      // What a server sends must not drive the terminal.
      {{"CN=\x1b[2J", "\x1b]0;x\x07", 2030y / January / 1},
       "Certificate with \n Issuer Name: CN=\\x1b[2J \n Expiration: 2030-January-01, \n Common Name: \\x1b]0;x\\x07 "
       "\n "},
  };
  for (const Case& c : cases) EXPECT_EQ(cmd::configure::certificateText(c.certificate), c.want);
}

}  // namespace
}  // namespace zelvan::test

// `zelvan sdd run` against the scripted test server: the exact body of each
// kind of run, the checks of the command line, the reports of both answer
// shapes, and the confirmation before a run on every data source: answered
// by the bundle's prompter in process, once on a real pseudo-terminal, and
// refused without one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/e2e.h"
#include "support/in_process.h"
#include "support/pty.h"
#include "support/test_server.h"

namespace zelvan::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The exact refusal for a run on every data source when standard input is not a terminal. It is
// matched as a prefix by both the subprocess and the in-process tests, because usage text can
// follow it.
const char* const kNotATerminal =
    "Error: standard input is not a terminal, so the run on every data source cannot be confirmed: use --force to "
    "run without asking\n";

// Built by positional aggregate initialization. err defaults to empty, so the four-value cases
// leave it out and must write nothing to standard error.
struct RunCase {
  std::string name;
  std::vector<std::string> args;  // after "sdd run"
  // Compared exactly. Key order (dryRun, wait, template, sources) matters, and so does leaving out
  // keys that are unset, such as an empty template.
  std::string body;               // the request body sent
  std::string reply;              // the answer
  std::string out;
  std::string err{};  // standard error (the run succeeds)
};

// Each case sends exactly one POST to /sdd/run and checks both the body sent and the report
// printed.
TEST(SddRun, RequestsAndReports) {
  // Data source to job. B comes before A in the answer but the expected report lists A first, so
  // lines are sorted by name. A's output has "skipped", so A prints "skipped" in place of its
  // state "queued".
  const char* const kJobs =
      R"({"B":{"id":"j2","state":"running"},"A":{"id":"j1","state":"queued","output":{"skipped":"no change"}}})";
  const std::vector<RunCase> cases = {
      {"two names",
       {"A", "B"},
       R"({"dryRun":false,"wait":-1,"sources":["A","B"]})",
       kJobs,
       "Running SDD\nA\tj1\tskipped\nB\tj2\trunning\n"},
      {"dry run with template",
       {"A", "-d", "-t", "T"},
       R"({"dryRun":true,"wait":-1,"template":"T","sources":["A"]})",
       R"({"jobCount":1})",
       "Running SDD\nStarted 1 SDD jobs\n"},
      {"wait and long flags",
       {"--wait", "10", "--dryRun", "--template", "<&>", "A"},
       R"({"dryRun":true,"wait":10,"template":"\u003c\u0026\u003e","sources":["A"]})",
       R"({"jobCount":0})",
       "Running SDD\nStarted 0 SDD jobs\n"},
      {"negative wait is sent as given",
       {"A", "-w", "-5"},
       R"({"dryRun":false,"wait":-5,"sources":["A"]})",
       R"({"jobCount":2})",
       "Running SDD\nStarted 2 SDD jobs\n"},
      {"empty template is no template",
       {"A", "--template", ""},
       R"({"dryRun":false,"wait":-1,"sources":["A"]})",
       R"({"jobCount":2})",
       "Running SDD\nStarted 2 SDD jobs\n"},
      {"names with blanks, quotes, non-ASCII letters, and an empty one",
       {"a b", "say \"hi\"", "caf\xc3\xa9", ""},
       "{\"dryRun\":false,\"wait\":-1,\"sources\":[\"a b\",\"say \\\"hi\\\"\",\"caf\xc3\xa9\",\"\"]}",
       R"({"jobCount":4})",
       "Running SDD\nStarted 4 SDD jobs\n"},
      {"force with names changes nothing",
       {"-f", "A"},
       R"({"dryRun":false,"wait":-1,"sources":["A"]})",
       R"({"jobCount":1})",
       "Running SDD\nStarted 1 SDD jobs\n"},
      {"all data sources with force",
       {"--force"},
       R"({"all":true})",
       R"({"jobCount":3.7})",
       "Running SDD\nStarted 3 SDD jobs\n"},
      {"wait -1 and dryRun=false are the defaults",
       {"-f", "--wait", "-1", "--dryRun=false"},
       R"({"all":true})",
       R"({"jobCount":-2.9})",
       "Running SDD\nStarted -2 SDD jobs\n"},
      {"skipped whatever its value; output null or absent",
       {"A"},
       R"({"dryRun":false,"wait":-1,"sources":["A"]})",
       R"({"c":{"id":"3","state":"s","output":{"skipped":null}},"b":{"id":"2","state":"s","output":null},)"
       R"("a":{"id":"1","state":"s","output":{"skipped":false}},"d":{"id":"4"},"B":null})",
       "Running SDD\nB\t\t\na\t1\tskipped\nb\t2\ts\nc\t3\tskipped\nd\t4\t\n"},
      {"empty answer object", {"A"}, R"({"dryRun":false,"wait":-1,"sources":["A"]})", "{}", "Running SDD\n\n"},
      {"json output of either shape",
       {"A", "-o", "json"},
       R"({"dryRun":false,"wait":-1,"sources":["A"]})",
       R"([{"jobCount":1.50}])",
       "[\n    {\n        \"jobCount\": 1.50\n    }\n]\n"},
      {"yaml output", {"-f", "-o", "yaml"}, R"({"all":true})", R"({"jobCount":3})", "jobCount: 3\n\n"},
      {"a template alone is not an output format",
       {"A", "--outputTemplate", "{{.jobCount}}"},
       R"({"dryRun":false,"wait":-1,"sources":["A"]})",
       R"({"jobCount":5})",
       "Running SDD\nStarted 5 SDD jobs\n",
       "Warning: --outputTemplate has no effect without -o json or -o yaml\n"},
      {"a template with an output format",
       {"A", "-o", "json", "--outputTemplate", "{{.jobCount}} jobs"},
       R"({"dryRun":false,"wait":-1,"sources":["A"]})",
       R"({"jobCount":5})",
       "5 jobs\n"},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer srv;
    // Every case gets the same route. Only the reply differs, and it decides which report is
    // printed.
    srv.on("POST", "/sdd/run").reply(200, c.reply, "application/json");
    ZelvanRun z;
    z.useServer(srv.url());
    std::vector<std::string> args = {"sdd", "run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // No standard input is given: these runs either name sources or pass --force, so no question
    // is asked.
    RunResult r = z.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
    // ASSERT_EQ ends the whole test on a wrong request count, so later cases are skipped.
    ASSERT_EQ(srv.requests().size(), 1u);
    RecordedRequest got = srv.lastRequest();
    EXPECT_EQ(got.path, "/sdd/run");
    EXPECT_EQ(got.query, "");
    EXPECT_EQ(got.body, c.body);
    // The request must be sent as JSON and carry the bearer key from the run's configuration.
    EXPECT_EQ(got.header("Content-Type"), "application/json");
    EXPECT_EQ(got.header("Authorization"), "Bearer test-key");
  }
}

// A command line refused with exit status 1, nothing printed to standard output and no request
// sent.
struct FailCase {
  std::string name;
  std::vector<std::string> args;  // after "sdd run"
  std::string err;                // standard error starts with this
  bool usage;                     // the usage text follows
};

TEST(SddRun, RefusedBeforeAnythingIsAskedOrSent) {
  // The refusal when run options are given without any data source names. Per the cases, it
  // applies even with --force and with a negative wait.
  const std::string kExclusive =
      "Error: Can not use --dryRun, --template, or --wait when no data sources are specified\n";
  // The last two cases pass every option check with default values. They fail only on the missing
  // terminal, so they must error rather than wait for an answer.
  const std::vector<FailCase> cases = {
      {"dry run on all", {"--dryRun"}, kExclusive, true},
      {"template on all", {"--template", "T"}, kExclusive, true},
      {"wait on all", {"-w", "10"}, kExclusive, true},
      {"negative wait on all", {"-w", "-5"}, kExclusive, true},
      {"forced all with run options", {"-f", "-d", "-t", "T"}, kExclusive, true},
      {"template without dry run",
       {"A", "--template", "T"},
       "Error: The --template flag can only be used with the --dryRun flag\n",
       true},
      {"wait not a number",
       {"A", "--wait", "soon"},
       "Error: invalid argument \"soon\" for \"-w, --wait\" flag: ",
       true},
      {"wait not an integer", {"A", "-w", "1.5"}, "Error: invalid argument \"1.5\" for \"-w, --wait\" flag: ", true},
      {"output template that does not parse", {"A", "-o", "json", "--outputTemplate", "{{"}, "Error: template: ", true},
      // The defaults pass the check and reach the question, which cannot be
      // asked without a terminal: an error naming --force, never a wait.
      {"no terminal to confirm", {}, kNotATerminal, true},
      {"defaults given explicitly", {"--wait", "-1", "--dryRun=false"}, kNotATerminal, true},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer srv;
    srv.allowUnmatched();
    ZelvanRun z;
    z.useServer(srv.url());
    std::vector<std::string> args = {"sdd", "run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Each case runs twice, with empty input and with "y\n". A piped yes must not count as
    // confirmation and must not change the refusal.
    for (const std::string& stdinText : {std::string(), std::string("y\n")}) {
      RunResult r = z.run(args, stdinText);
      // A refusal must exit on its own rather than hang waiting for input.
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, StartsWith(c.err));
      EXPECT_EQ(r.err.find("Usage:") != std::string::npos, c.usage) << r.err;
    }
    // Checked after both runs: neither of them may have sent anything.
    EXPECT_TRUE(srv.requests().empty());
  }
}

// Answers that are neither a map of jobs nor a jobCount record. The request has already been sent,
// so "Running SDD" is printed before the error.
TEST(SddRun, AnswersThatFitNeitherReport) {
  struct Case {
    std::string name, reply, err;
  };
  // A jobCount that is text, null or too large for an integer gets its own message quoting the
  // value, e.g. 1e300 is shown as 1e+300.
  const std::vector<Case> cases = {
      {"not an object", "[1,2]", "Error: json: cannot unmarshal array into value of type object\n"},
      {"not JSON", "<html>", "Error: invalid character '<'"},
      {"empty body", "", "Error: unexpected end of JSON input\n"},
      {"entry not an object", R"({"A":1})", "Error: json: cannot unmarshal number into value of type SddJobStatus\n"},
      {"id not a string", R"({"A":{"id":5}})",
       "Error: json: cannot unmarshal number into field SddJobStatus.id of type string\n"},
      {"output not an object", R"({"A":{"id":"1","output":[true]}})",
       "Error: json: cannot unmarshal array into field SddJobStatus.output of type object\n"},
      {"output a string", R"({"A":{"output":"done"}})",
       "Error: json: cannot unmarshal string into field SddJobStatus.output of type object\n"},
      {"job count as text", R"({"jobCount":"3"})",
       "Error: unexpected \"jobCount\" in the answer: \"3\" is not a number of jobs\n"},
      {"job count null", R"({"jobCount":null})",
       "Error: unexpected \"jobCount\" in the answer: null is not a number of jobs\n"},
      {"job count beyond any integer", R"({"jobCount":1e300})",
       "Error: unexpected \"jobCount\" in the answer: 1e+300 is not a number of jobs\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer srv;
    srv.on("POST", "/sdd/run").reply(200, c.reply, "application/json");
    RunResult r = runAgainst(srv.url(), {"sdd", "run", "A"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Running SDD\n");
    EXPECT_THAT(r.err, StartsWith(c.err));
    // Exactly one request per case: a bad answer must not be sent again.
    EXPECT_EQ(srv.requests().size(), 1u);
  }
}

// An error record with a 404 status is reported as its status and message. The exact comparison
// leaves no room for usage text after it.
TEST(SddRun, ServerErrorRecordPrintsNoUsage) {
  TestServer srv;
  srv.on("POST", "/sdd/run")
      .reply(404, R"({"statusCode":404,"error":"Not Found","message":"no data source named \"A\""})",
             "application/json");
  RunResult r = runAgainst(srv.url(), {"sdd", "run", "A"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Running SDD\n");
  EXPECT_EQ(r.err, "Error: status code: 404\tmessage: no data source named \"A\"\n");
}

// The command run in process, the confirmation answered by the bundle's
// prompter: standard input is a terminal there.
const char* const kConfirmQuestion =
    "Warning! This will kick off SDD jobs for EVERY data source in Zelvan.\nAre you sure you want to continue?";
const char* const kRunUrl = "http://server.test/sdd/run";

// The scripted prompter answers the confirmation with true, false or an error. Only the bare error
// "interrupt" counts as a quiet decline with status 0. "interrupt!" is reported like any other
// failure, so the match is exact, not a substring.
TEST(SddRunConfirmation, AnswersDecideWhetherAnythingIsSent) {
  struct Case {
    std::string name;
    Result<bool> answer;
    std::string error;  // of the run
    std::string out;
    // Requests expected: only a yes sends the run.
    size_t requests;
  };
  const std::vector<Case> cases = {
      {"no", false, "", "", 0},
      {"interrupted", Error::msg("interrupt"), "", "", 0},
      {"another failure", Error::msg("the terminal went away"), "the terminal went away", "", 0},
      {"an error that only mentions an interrupt", Error::msg("interrupt!"), "interrupt!", "", 0},
      {"yes", true, "", "Running SDD\nStarted 4 SDD jobs\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InProcess zelvan;
    // Marks standard input as a terminal so the confirmation is reached instead of the
    // kNotATerminal refusal.
    zelvan.profile("http://server.test", "test-key").terminal({.in = true});
    // Scripts the answer to exactly this question text.
    zelvan.confirm(kConfirmQuestion, c.answer);
    if (c.requests > 0) zelvan.expect("POST", kRunUrl).reply(200, R"({"jobCount":4})");
    const Outcome r = zelvan.run({"sdd", "run"});
    // The question is asked exactly once, with exactly this text, whatever the answer.
    EXPECT_EQ(r.questions, std::vector<std::string>{kConfirmQuestion});
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, StartsWith("Error: " + c.error + "\n"));
    }
    EXPECT_EQ(r.out, c.out);
    ASSERT_EQ(r.requests.size(), c.requests);
    if (c.requests > 0) {
      // A confirmed run on every source sends only {"all":true}.
      EXPECT_EQ(r.requests[0].body, R"({"all":true})");
    }
  }
}

// One InProcess instance serves four runs. A route is expected for each run except the refused
// "-d", and no question is scripted, so asking one fails. The total of 3 counts --force, -f and A.
// "-d" alone is refused by the rule against run options without names.
TEST(SddRunConfirmation, NotAskedWhenForcedNamedOrRefused) {
  // No question is scripted: one asked fails the test.
  InProcess zelvan;
  zelvan.profile("http://server.test", "test-key").terminal({.in = true});
  size_t sent = 0;
  for (const cli::Args& args : std::vector<cli::Args>{{"--force"}, {"-f"}, {"A"}, {"-d"}}) {
    // Each command line has one argument, so args[0] labels the trace.
    SCOPED_TRACE(args[0]);
    const bool refused = args[0] == "-d";
    if (!refused) zelvan.expect("POST", kRunUrl).reply(200, R"({"jobCount":4})");
    cli::Args argv = {"sdd", "run"};
    argv.insert(argv.end(), args.begin(), args.end());
    const Outcome r = zelvan.run(argv);
    EXPECT_TRUE(r.questions.empty());
    sent += r.requests.size();
  }
  EXPECT_EQ(sent, 3u);
}

// Without a terminal on standard input the question is not asked: the error
// names --force.
TEST(SddRunConfirmation, NoTerminalIsRefusedBeforeAsking) {
  // With no terminal() call, standard input is not a terminal, so the refusal must come before any
  // question.
  InProcess zelvan;
  zelvan.profile("http://server.test", "test-key");
  const Outcome r = zelvan.run({"sdd", "run"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith(kNotATerminal));
  EXPECT_TRUE(r.questions.empty());
  EXPECT_TRUE(r.requests.empty());
}

// The one run on a real terminal: the default confirmation as a user meets it.
TEST(SddRunTerminal, ConfirmationTypedAtTheTerminal) {
  struct Case {
    std::string name;
    // Each entry is typed only after the full prompt has appeared again. A rejected reply makes
    // the prompt show a second time.
    std::vector<std::string> keys;  // typed one after the other, each after the question shows
    int status;
    bool sent;
    // Checked as a substring of the screen; an empty text always matches.
    std::string shows;  // on the screen after the question
  };
  const std::string enter(PtyRun::kEnter);
  // From the cases: "YES" is accepted after the invalid "maybe", and " No" with a leading blank is
  // refused. The interrupt key declines with status 0, while end of input exits with 1 and an
  // error.
  const std::vector<Case> cases = {
      {"yes after an answer that is neither",
       {"maybe" + enter, "YES" + enter},
       0,
       true,
       "Sorry, your reply was invalid"},
      {"y", {"y" + enter}, 0, true, "Running SDD\nStarted 4 SDD jobs\n"},
      {"Enter takes the default no", {enter}, 0, false, ""},
      {"no after a refused blank", {" No" + enter, "No" + enter}, 0, false, "not a valid answer"},
      {"interrupt key", {std::string(PtyRun::kInterrupt)}, 0, false, ""},
      {"end of input", {std::string(PtyRun::kEndOfInput)}, 1, false, "Error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer srv;
    srv.on("POST", "/sdd/run").reply(200, R"({"jobCount":4})", "application/json");
    // Cases that send nothing leave the POST route unused, which the server is told to accept.
    if (!c.sent) srv.allowUnusedReplies();
    Home home;
    (void)home.write(".zelvancfg.yaml", "default:\n  host: " + srv.url() + "\n  api_key: test-key\n");
    RunOptions options;
    options.args = {"sdd", "run"};
    // HOME is the directory just given the config file. TERM is set to dumb for the terminal
    // session.
    options.env = {{"HOME", home.path()}, {"TERM", "dumb"}};
    options.cwd = home.path();
    // Runs the built binary on a pseudo-terminal, so the prompt and the typed keys pass through a
    // real terminal.
    PtyRun run(ZELVAN_BINARY, options);
    ASSERT_TRUE(run.started());
    for (const std::string& keys : c.keys) {
      // Waits for the prompt including its " (y/N) " suffix. On a timeout ASSERT_TRUE ends the
      // test and prints the screen.
      ASSERT_TRUE(run.waitFor(
          "Warning! This will kick off SDD jobs for EVERY data source in Zelvan.\nAre you sure you want to continue? "
          "(y/N) "))
          << run.screen();
      run.type(keys);
    }
    const int status = run.wait();
    const std::string screen = run.screen();
    // The screen is printed on a status mismatch, to show what the run displayed.
    EXPECT_EQ(status, c.status) << screen;
    EXPECT_THAT(screen, HasSubstr(c.shows));
    EXPECT_EQ(srv.requests().size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(srv.lastRequest().body, R"({"all":true})");
    } else {
      // A declined or interrupted confirmation must not even print the progress line.
      EXPECT_THAT(screen, Not(HasSubstr("Running SDD")));
    }
  }
}

}  // namespace
}  // namespace zelvan::test

// Whole commands run in process through the harness: its strict transport
// and in-memory file system stand in for the network and the disk.
#include "support/in_process.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <utility>

#include "cmd/common/complete.h"
#include "support/scoped_env.h"

namespace zelvan {
namespace {

// The one request a run must send, and its answer.
struct Exchange {
  // The method and the full url must both match the single request the run sends; reply is the
  // body returned to it.
  std::string method, url, reply;
  // Defaults to 200. A test sets another code, such as 404, to script an error reply.
  long status = 200;
};

// The whole command line run through the harness, with the profile of
// /cfg.yaml.
test::Outcome runInProcess(cli::Args args, const Exchange& exchange,
                           const std::vector<std::pair<std::string, std::string>>& files,
                           const std::string& input = "") {
  // Each call builds a fresh harness, so no scripted request, file or output is shared between
  // cases.
  test::InProcess zelvan;
  zelvan.file("/cfg.yaml", "default:\n  host: http://server.test:8080\n  api_key: k3y\n");
  // /req exists before any file is added, so commands can read request files placed in it.
  EXPECT_TRUE(zelvan.files()->mkdirAll("/req", 0700).ok());
  for (const auto& [path, text] : files) zelvan.file(path, text);
  // Exactly one request is scripted, so a run that sends any other request, or leaves this one
  // unasked, fails the test, as the harness tests below check.
  zelvan.expect(exchange.method, exchange.url).reply(exchange.status, exchange.reply);
  // --config goes after the command's own arguments, so every run reads the default profile from
  // /cfg.yaml.
  args.insert(args.end(), {"--config", "/cfg.yaml"});
  return zelvan.run(args, input);
}

// Every case gets the reply ["b","a"]. The plain list prints "a" before "b", while -o json keeps
// the reply's order and indents by four spaces. The save cases expect the request body as compact
// JSON made from the YAML file or from standard input.
TEST(InProcess, ListAndSaveSendOneRequestEachAndPrint) {
  struct Case {
    std::string name;
    cli::Args args;
    std::string stdinText;
    std::string method, url, body, out;
  };
  const std::vector<Case> cases = {
      {"list",
       {"datasource", "list", "keys"},
       "",
       "GET",
       "http://server.test:8080/api/v2/data/list",
       "",
       "Listing all data source connection keys...\na\nb\n"},
      {"list formatted",
       {"policy", "ls", "-o", "json"},
       "",
       "GET",
       "http://server.test:8080/api/v2/policy/list",
       "",
       "[\n    \"b\",\n    \"a\"\n]\n"},
      {"save file",
       {"purpose", "save", "/req/p.yaml", "--dryRun"},
       "",
       "POST",
       "http://server.test:8080/api/v2/purpose?dryRun=true&reAcknowledgeRequired=false",
       R"({"name":"P"})",
       "Saving purpose from /req/p.yaml...\nSave successful.\n"},
      {"save standard input",
       {"project", "save", "-"},
       "name: Q",
       "POST",
       "http://server.test:8080/api/v2/project?deleteDataSourcesOnWorkspaceDelete=false&dryRun=false",
       R"({"name":"Q"})",
       "Saving project from -...\nSave successful.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets the same reply and the same /req/p.yaml, even cases that read neither.
    test::Outcome r =
        runInProcess(c.args, {c.method, c.url, R"(["b","a"])"}, {{"/req/p.yaml", "name: P\n"}}, c.stdinText);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    ASSERT_EQ(r.requests.size(), 1u);
    EXPECT_EQ(r.requests[0].method, c.method);
    EXPECT_EQ(r.requests[0].url, c.url);
    EXPECT_EQ(r.requests[0].body, c.body);
    // findHeader returns null when the header is absent, so the ASSERT stops the case before the
    // pointer is dereferenced. The key k3y from /cfg.yaml must arrive as a Bearer token.
    const std::string* auth = client::http::findHeader(r.requests[0].headers, "Authorization");
    ASSERT_NE(auth, nullptr);
    EXPECT_EQ(*auth, "Bearer k3y");
  }
}

// A 404 reply's JSON record becomes the command's error. The exit status is 1, stderr gets "Error:
// " plus the status code and message joined by a tab, and the progress line printed before the
// request stays on stdout.
TEST(InProcess, AnErrorRecordIsTheCommandsError) {
  const std::string url = "http://server.test:8080/api/v2/project/p1?dryRun=false&hardDelete=false";
  test::Outcome r =
      runInProcess({"project", "delete", "p1"}, {"DELETE", url, R"({"statusCode":404,"message":"no p1"})", 404}, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Disabling project: p1...\n");
  EXPECT_EQ(r.err, "Error: status code: 404\tmessage: no p1\n");
  ASSERT_EQ(r.requests.size(), 1u);
  EXPECT_EQ(r.requests[0].method, "DELETE");
  EXPECT_EQ(r.requests[0].url, url);
}

// The harness's own strictness: what a test did not script fails it.
TEST(InProcessHarness, WhatWasNotScriptedFailsTheTest) {
  // EXPECT_NONFATAL_FAILURE requires the block to raise exactly one non-fatal failure containing
  // the given text. Here an unscripted request both ends the run with status 1 and reports that
  // failure.
  EXPECT_NONFATAL_FAILURE(
      {
        test::InProcess zelvan;
        zelvan.profile("http://server.test", "k");
        const test::Outcome r = zelvan.run({"policy", "list"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("Error: unexpected request: GET http://server.test/api/v2/policy/list\n", 0), 0u)
            << r.err;
      },
      "unexpected request: GET http://server.test/api/v2/policy/list");
  // No run consumes the scripted reply, so the failure comes when the harness goes out of scope at
  // the end of the block.
  EXPECT_NONFATAL_FAILURE(
      {
        test::InProcess zelvan;
        zelvan.expect("GET", "http://server.test/api/v2/policy/list").reply(200, "[]");
      },
      "a reply was scripted for GET http://server.test/api/v2/policy/list and never asked for");
  // With a terminal whose input is interactive, sdd run asks to confirm. No answer is scripted, so
  // the question itself fails the test and the run exits with 1.
  EXPECT_NONFATAL_FAILURE(
      {
        test::InProcess zelvan;
        zelvan.profile("http://server.test", "k").terminal({.in = true});
        EXPECT_EQ(zelvan.run({"sdd", "run"}).status, 1);
      },
      "unexpected confirm question");
  // An answer scripted for a text question that no run asks fails the test in the same way.
  EXPECT_NONFATAL_FAILURE(
      {
        test::InProcess zelvan;
        zelvan.text("What is the url of the zelvan instance you use?:", std::string("h"));
      },
      "an answer was scripted for the text question \"What is the url of the zelvan instance you use?:\" and it "
      "was never asked");
}

// The host and key come only from the scripted ZELVAN_HOST and ZELVAN_API_KEY. The confirm text
// must match the question exactly, and answering true lets sdd run post {"all":true}.
TEST(InProcessHarness, TheRunSeesOnlyTheScriptedEnvironmentAndTerminal) {
  test::InProcess zelvan;
  zelvan.env("ZELVAN_HOST", "http://env.test").env("ZELVAN_API_KEY", "env-key").terminal({.in = true});
  zelvan.confirm(
      "Warning! This will kick off SDD jobs for EVERY data source in Zelvan.\nAre you sure you want to "
      "continue?",
      true);
  zelvan.expect("POST", "http://env.test/sdd/run").reply(200, R"({"jobCount":1})");
  const test::Outcome r = zelvan.run({"sdd", "run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Running SDD\nStarted 1 SDD jobs\n");
  ASSERT_EQ(r.requests.size(), 1u);
  EXPECT_EQ(r.requests[0].header("Authorization"), "Bearer env-key");
  EXPECT_EQ(r.requests[0].body, R"({"all":true})");
  // No settings file is needed, and none is written.
  EXPECT_TRUE(zelvan.files()->listDir("/home/test")->empty());
}

// ScopedEnv sets real process variables, and the harness must not pass them on. The run therefore
// finds no valid profile and fails before sending anything.
TEST(InProcessHarness, TheProcessEnvironmentNeverReachesTheRun) {
  test::ScopedEnv process;
  process.set("ZELVAN_HOST", "http://process.test").set("ZELVAN_API_KEY", "process-key");
  test::InProcess zelvan;
  const test::Outcome r = zelvan.run({"policy", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: Invalid zelvan config for profile default, run zelvan configure\n", 0), 0u) << r.err;
  EXPECT_TRUE(r.requests.empty());
  // The profile's file was created, in the bundle's home.
  EXPECT_EQ(*zelvan.files()->readFile("/home/test/.zelvancfg.yaml"), "{}\n");
}

// completionWords drops entries with an empty key and leaves out a description that is only
// whitespace. Other descriptions are trimmed, their inner newlines and tabs become single spaces,
// and each is joined to its key by a tab.
TEST(CompletionWords, NoEmptyKeyAndNoEmptyDescriptionWord) {
  const cmd::common::Entries entries = {
      {.key = "plain"},
      {.key = ""},
      {.key = "", .description = "orphan description"},
      {.key = "blank", .description = " \t "},
      {.key = "described", .description = "two\nlines\tand tab"},
      {.key = "trimmed", .description = "  spaced  "},
  };
  EXPECT_EQ(cmd::common::completionWords(entries),
            (std::vector<std::string>{"plain", "blank", "described\ttwo lines and tab", "trimmed\tspaced"}));
}

}  // namespace
}  // namespace zelvan

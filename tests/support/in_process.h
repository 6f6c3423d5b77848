// Runs whole command lines in process, through cmd::root::Execute, with a
// bundle of fakes that are strict both ways:
//
//   test::InProcess zelvan;                          // in-memory disk, HOME=/home/test
//   zelvan.profile("http://server.test", "k3y");     // the default profile in HOME
//   zelvan.expect("POST", "http://server.test/sdd/run").reply(200, R"({"jobCount":2})");
//   zelvan.terminal({.in = true, .out = true});      // the standard streams' facts
//   zelvan.confirm(kQuestion, true);                 // the one question, answered yes
//   test::Outcome r = zelvan.run({"sdd", "run"});
//   EXPECT_EQ(r.status, 0);
//   EXPECT_EQ(r.out, "Running SDD\nStarted 2 SDD jobs\n");
//   EXPECT_EQ(r.requests.at(0).body, R"({"all":true})");
//
// A request that no expect() scripted fails the test (the command gets a
// transport error), and so does a question that is not the next one scripted
// (kind and message compared). A scripted reply never asked for, or an answer
// never asked, fails the test when the harness ends. The environment holds
// only what env() put there (HOME to start with), so the caller's own
// ZELVAN_* variables never reach a run. A test that needs a real server or
// disk hands them in (useTransport, useFileSystem); requests are recorded
// all the same.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli/command.h"
#include "client/deps.h"
#include "client/http.h"
#include "fs/fs.h"

namespace zelvan::test {

// One request as it reached the transport.
struct SentRequest {
  std::string method, url, body;
  client::http::Headers headers;

  // The first value of a header ("" when absent), name without regard to case.
  [[nodiscard]] std::string header(std::string_view name) const;
};

// What one run left behind.
struct Outcome {
  int status = 0;
  std::string out, err;
  std::vector<SentRequest> requests;   // in the order they were sent
  std::vector<std::string> questions;  // the messages asked, in order
};

class InProcess {
 public:
  // One scripted request: a method and a full URL (query included), answered
  // once; several for the same request are used in the order scripted.
  class Exchange {
   public:
    // The answer; a body is sent with Content-Type `contentType` (none when empty).
    Exchange& reply(long status, std::string body = "", const std::string& contentType = "application/json");
    // The transport fails with `error` instead of answering.
    Exchange& fail(std::string error);

   private:
    friend class InProcess;
    std::string method_, url_;
    Result<client::http::Reply> answer_ = client::http::Reply{200, {}, {}};
    bool used_ = false;
  };

  InProcess();
  ~InProcess();
  InProcess(const InProcess&) = delete;
  InProcess& operator=(const InProcess&) = delete;

  // The script of the transport.
  Exchange& expect(std::string method, std::string url);

  // The script of the prompter: the next question is of this kind and says
  // exactly `message`; it gets `answer` (an error such as "interrupt" too).
  InProcess& text(std::string message, Result<std::string> answer);
  InProcess& secret(std::string message, Result<std::string> answer);
  InProcess& confirm(std::string message, Result<bool> answer);
  // A yes/no question asked on standard error (Prompter::confirmOnErr).
  InProcess& confirmOnErr(std::string message, Result<bool> answer);

  // The disk: a file written (its directories made), or the default profile
  // written as HOME's settings file.
  InProcess& file(const std::string& path, const std::string& text);
  InProcess& profile(const std::string& host, const std::string& apiKey);
  [[nodiscard]] const std::shared_ptr<fs::FileSystem>& files() const { return files_; }

  InProcess& env(std::string name, std::string value);
  InProcess& terminal(client::Terminal facts);
  // Real stand-ins, for a test that needs a live server or the disk.
  InProcess& useTransport(std::shared_ptr<client::http::Transport> real);
  InProcess& useFileSystem(std::shared_ptr<fs::FileSystem> files);

  // Runs `zelvan <args>` with `input` as standard input.
  Outcome run(const cli::Args& args, const std::string& input = "");

 private:
  class Transport;
  struct Question {
    std::string kind, message;
    Result<std::string> text = std::string();
    Result<bool> yes = false;
  };
  Result<client::http::Reply> send(const client::Request& request, std::string_view url);
  // The next scripted question, checked against the one asked.
  std::optional<Question> next(std::string_view kind, std::string_view message);
  client::Prompter prompter();

  std::mutex mu_;
  std::shared_ptr<fs::FileSystem> files_;
  std::shared_ptr<client::http::Transport> real_;
  std::map<std::string, std::string, std::less<>> env_;
  client::Terminal terminal_;
  std::deque<Exchange> exchanges_;
  std::deque<Question> questions_;
  std::vector<SentRequest> sent_;
  std::vector<std::string> asked_;
};

}  // namespace zelvan::test

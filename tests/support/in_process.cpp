/*
 * Runs one command line through cmd::root::Execute with fakes built for each run: the shared file
 * system, a recording Transport, a Prompter whose lambdas read the question script, and an
 * environment lookup over a copy of env_. The Transport logs each request under mu_, then forwards
 * it to real_ when one is set, or else matches it against exchanges_. The prompter goes through
 * next(), which pops questions_ in order. run() clears both logs first, so an Outcome holds only
 * its own run, and the destructor fails the test for any script left unused.
 */
#include "support/in_process.h"

#include <gtest/gtest.h>

#include <utility>

#include "base/io.h"
#include "cmd/root/root.h"

namespace zelvan::test {

namespace {

constexpr const char* kHome = "/home/test";

}  // namespace

std::string SentRequest::header(std::string_view name) const {
  const std::string* value = client::http::findHeader(headers, name);
  return value != nullptr ? *value : std::string();
}

InProcess::Exchange& InProcess::Exchange::reply(long status, std::string body, const std::string& contentType) {
  client::http::Headers headers;
  if (!body.empty() && !contentType.empty()) headers.emplace_back("Content-Type", contentType);
  answer_ = client::http::Reply{status, std::move(headers), std::move(body)};
  return *this;
}

InProcess::Exchange& InProcess::Exchange::fail(std::string error) {
  answer_ = Error::msg(std::move(error));
  return *this;
}

// The bundle's transport: the script, or the real one handed in; both record.
class InProcess::Transport final : public client::http::Transport {
 public:
  explicit Transport(InProcess& owner) : owner_(owner) {}
  Result<client::http::Reply> send(const client::Request& request, std::string_view url,
                                   const client::http::TlsConfig& tls) override {
    // real_ is copied under the lock and used after it is released, because InProcess::send locks
    // mu_ itself and std::mutex is not recursive; holding the lock across that call would
    // deadlock.
    std::shared_ptr<client::http::Transport> real;
    {
      std::lock_guard lock(owner_.mu_);
      // The method is logged as given, possibly empty, while send() matches an empty one as GET; a
      // missing body is logged as an empty string.
      owner_.sent_.push_back({request.method, std::string(url), request.body.value_or(""), request.headers});
      real = owner_.real_;
    }
    // With a real transport the script is never consulted, so any expect() made as well is
    // reported unused at destruction.
    if (real) return real->send(request, url, tls);
    return owner_.send(request, url);
  }

 private:
  InProcess& owner_;
};

InProcess::InProcess() : files_(fs::memoryFileSystem()) {
  EXPECT_TRUE(files_->mkdirAll(kHome, 0700).ok());
  env_["HOME"] = kHome;
}

InProcess::~InProcess() {
  for (const Exchange& e : exchanges_) {
    if (!e.used_) ADD_FAILURE() << "a reply was scripted for " << e.method_ << " " << e.url_ << " and never asked for";
  }
  // next() pops a question even when it does not match, so every entry still here is one no
  // command reached.
  for (const Question& q : questions_) {
    ADD_FAILURE() << "an answer was scripted for the " << q.kind << " question \"" << q.message
                  << "\" and it was never asked";
  }
}

InProcess::Exchange& InProcess::expect(std::string method, std::string url) {
  std::lock_guard lock(mu_);
  // A deque keeps references to its elements valid across emplace_back, so the Exchange& returned
  // here stays usable after later expect() calls.
  Exchange& e = exchanges_.emplace_back();
  e.method_ = std::move(method);
  e.url_ = std::move(url);
  return e;
}

Result<client::http::Reply> InProcess::send(const client::Request& request, std::string_view url) {
  std::lock_guard lock(mu_);
  const std::string method = request.method.empty() ? "GET" : request.method;
  // The first unused exchange with this method and URL answers, so repeated expect() calls for one
  // request answer its sendings in script order.
  for (Exchange& e : exchanges_) {
    if (!e.used_ && e.method_ == method && e.url_ == url) {
      e.used_ = true;
      return e.answer_;
    }
  }
  // Fails the test and also returns an error, so the command receives a transport failure.
  ADD_FAILURE() << "unexpected request: " << method << " " << url;
  return Error::msg("unexpected request: " + method + " " + std::string(url));
}

InProcess& InProcess::text(std::string message, Result<std::string> answer) {
  questions_.push_back({.kind = "text", .message = std::move(message), .text = std::move(answer)});
  return *this;
}

InProcess& InProcess::secret(std::string message, Result<std::string> answer) {
  questions_.push_back({.kind = "secret", .message = std::move(message), .text = std::move(answer)});
  return *this;
}

InProcess& InProcess::confirm(std::string message, Result<bool> answer) {
  questions_.push_back({.kind = "confirm", .message = std::move(message), .yes = std::move(answer)});
  return *this;
}

InProcess& InProcess::confirmOnErr(std::string message, Result<bool> answer) {
  questions_.push_back({.kind = "confirm on standard error", .message = std::move(message), .yes = std::move(answer)});
  return *this;
}

std::optional<InProcess::Question> InProcess::next(std::string_view kind, std::string_view message) {
  std::lock_guard lock(mu_);
  // Every question is logged before any check, unexpected and mismatched ones included, so
  // Outcome::questions shows what was really asked.
  asked_.emplace_back(message);
  if (questions_.empty()) {
    ADD_FAILURE() << "unexpected " << kind << " question: \"" << message << "\"";
    return std::nullopt;
  }
  // The scripted question is consumed even on a mismatch, so the next question asked is compared
  // with the one after it.
  Question q = std::move(questions_.front());
  questions_.pop_front();
  if (q.kind != kind || q.message != message) {
    ADD_FAILURE() << "asked the " << kind << " question \"" << message << "\" where the " << q.kind << " question \""
                  << q.message << "\" was scripted";
    return std::nullopt;
  }
  return q;
}

client::Prompter InProcess::prompter() {
  const auto unexpected = [] { return Error::msg("unexpected question"); };
  return client::Prompter{
      .text = [this, unexpected](std::string_view message, std::string_view /*defaultValue*/,
                                 bool /*required*/) -> Result<std::string> {
        // The default value and the required flag are ignored: answers come only from the script,
        // and a nullopt from next() becomes an "unexpected question" error.
        std::optional<Question> q = next("text", message);
        return q ? q->text : unexpected();
      },
      .secret = [this, unexpected](std::string_view message) -> Result<std::string> {
        std::optional<Question> q = next("secret", message);
        return q ? q->text : unexpected();
      },
      .confirm = [this, unexpected](std::string_view message, bool /*defaultValue*/) -> Result<bool> {
        std::optional<Question> q = next("confirm", message);
        return q ? q->yes : unexpected();
      },
      .confirmOnErr = [this, unexpected](std::string_view message, bool /*defaultValue*/) -> Result<bool> {
        std::optional<Question> q = next("confirm on standard error", message);
        return q ? q->yes : unexpected();
      },
  };
}

InProcess& InProcess::file(const std::string& path, const std::string& text) {
  EXPECT_TRUE(files_->mkdirAll(fs::dirName(path), 0700).ok()) << path;
  EXPECT_TRUE(files_->writeFile(path, text, 0600, true).ok()) << path;
  return *this;
}

InProcess& InProcess::profile(const std::string& host, const std::string& apiKey) {
  return file(std::string(kHome) + "/.zelvancfg.yaml", "default:\n  host: " + host + "\n  api_key: " + apiKey + "\n");
}

InProcess& InProcess::env(std::string name, std::string value) {
  env_[std::move(name)] = std::move(value);
  return *this;
}

InProcess& InProcess::terminal(client::Terminal facts) {
  terminal_ = facts;
  return *this;
}

InProcess& InProcess::useTransport(std::shared_ptr<client::http::Transport> real) {
  std::lock_guard lock(mu_);
  real_ = std::move(real);
  return *this;
}

InProcess& InProcess::useFileSystem(std::shared_ptr<fs::FileSystem> files) {
  files_ = std::move(files);
  return *this;
}

Outcome InProcess::run(const cli::Args& args, const std::string& input) {
  {
    std::lock_guard lock(mu_);
    sent_.clear();
    asked_.clear();
  }
  io::StringWriter out, err;
  io::StringReader in(input);
  client::Deps deps;
  deps.out = &out;
  deps.err = &err;
  deps.in = &in;
  deps.fs = files_;
  deps.transport = std::make_shared<Transport>(*this);
  deps.prompter = prompter();
  deps.terminal = terminal_;
  // The map is copied when run() starts, so env() calls made while the command runs do not reach
  // it; std::less<> lets find() take the string_view without building a string.
  deps.env = [vars = env_](std::string_view name) -> std::optional<std::string> {
    auto found = vars.find(name);
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
  Outcome outcome;
  outcome.status = cmd::root::Execute(args, deps);
  outcome.out = out.str();
  outcome.err = err.str();
  // The logs are copied under mu_ because the Transport and the prompter append to them under the
  // same lock.
  std::lock_guard lock(mu_);
  outcome.requests = sent_;
  outcome.questions = asked_;
  return outcome;
}

}  // namespace zelvan::test

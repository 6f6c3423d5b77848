// zelvan-sandbox as a child process of a test, on a free loopback port, until
// the object is destroyed:
//
//   SandboxProcess sandbox({.seed = true});
//   ASSERT_FALSE(sandbox.url().empty());  // "http://127.0.0.1:PORT"; "" when it did not start
#pragma once

#include <string>

#include "support/process.h"

namespace zelvan::test {

class SandboxProcess {
 public:
  struct Options {
    std::string apiKey = "e2e-key";
    bool seed = false;   // a few objects of every kind (--seed)
    bool quiet = false;  // no request log (--quiet)
    std::string fail{};  // a failure plan (--fail), "" for none
  };

  explicit SandboxProcess(const Options& options);
  SandboxProcess() : SandboxProcess(Options{}) {}
  // Stops it with SIGTERM and reaps it.
  ~SandboxProcess();
  SandboxProcess(const SandboxProcess&) = delete;
  SandboxProcess& operator=(const SandboxProcess&) = delete;

  [[nodiscard]] const std::string& url() const { return url_; }

 private:
  Process process_;
  std::string url_;
};

}  // namespace zelvan::test

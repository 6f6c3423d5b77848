// Runs a program as a child process for tests: arguments, a controlled
// environment, a working directory, standard input; captures stdout, stderr
// and the exit status. This is the one launcher of the test suites.
//
//   RunResult r = runProcess(ZELVAN_BINARY, {.args = {"--version"}, .env = env});
//
// runs a program to its end (killed and reported when it outlives its time
// limit). A program that keeps running while the test works with it (a
// server) is a Process:
//
//   Process sandbox(ZELVAN_SANDBOX_BINARY, {.args = {"--listen", "127.0.0.1:0"}});
//   std::string line = sandbox.waitForLine("listening on ");  // "" when it never came
//   ... talk to it ...
//   sandbox.signal(SIGTERM);
//   RunResult end = sandbox.wait();  // its status and everything it printed
//
// Output is read as it comes, on a thread of the Process, so a chatty child
// never blocks on a full pipe. The child gets no descriptor of the test
// process besides its three standard ones, and the default signal handling.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelvan::test {

struct RunResult {
  int status = -1;  // exit status; -1 when killed by a signal or timed out
  bool timedOut = false;
  std::string out;
  std::string err;
  int termSignal = 0;  // the signal that ended the program, 0 if none
};

struct RunOptions {
  std::vector<std::string> args;  // without the program name
  // The whole environment. PATH is added when absent, and so are the
  // sanitizer settings of the test process (ASAN_OPTIONS, UBSAN_OPTIONS,
  // LSAN_OPTIONS), so a child built with sanitizers reports like the tests.
  std::map<std::string, std::string> env;
  std::string stdinText;                     // written, then standard input is closed
  std::string cwd;                           // empty: the current directory
  std::chrono::milliseconds timeout{30000};  // runProcess only
  // The test process's own environment, with `env` laid over it, instead of
  // `env` alone.
  bool inheritEnv = false;
};

RunResult runProcess(const std::string& program, const RunOptions& options);

// What execve() takes for `program` run with `options`: the argument vector
// (the program, then options.args) and the environment described at
// RunOptions, both ending in nullptr. Made before fork, since the child may
// only call async-signal-safe functions before exec. Used by every launcher.
class ExecVectors {
 public:
  ExecVectors(const std::string& program, const RunOptions& options);
  ExecVectors(const ExecVectors&) = delete;
  ExecVectors& operator=(const ExecVectors&) = delete;

  [[nodiscard]] char* const* argv() const { return argv_.data(); }
  [[nodiscard]] char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> argStore_;
  std::vector<std::string> envStore_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

class Process {
 public:
  // Starts `program` (see RunOptions; `timeout` is not used: each wait has
  // its own). started() tells whether that worked.
  Process(const std::string& program, const RunOptions& options);
  // Kills the program (SIGKILL) if it still runs, and reaps it.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  [[nodiscard]] bool started() const;
  [[nodiscard]] int pid() const;

  // The first whole line of standard output starting with `prefix`, without
  // its line break; "" when the output ends or the time runs out first.
  std::string waitForLine(std::string_view prefix, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Sends a signal to the program (nothing once it was reaped).
  void signal(int sig) const;

  // Waits for the program to close its output and end: its status and all it
  // printed. When the time runs out it is killed and the result says
  // timedOut. Later calls return the same result.
  RunResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // What it printed so far.
  [[nodiscard]] std::string out() const;
  [[nodiscard]] std::string err() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvan::test

// Runs a program as a child process for end-to-end tests: arguments, a
// controlled environment, standard input; captures stdout, stderr and the
// exit status. A run that outlives its time limit is killed and reported.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace zelvan::test {

struct RunResult {
  int status = -1;  // exit status; -1 when killed by a signal or timed out
  bool timedOut = false;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::vector<std::string> args;           // without the program name
  std::map<std::string, std::string> env;  // the whole environment (PATH is added when absent)
  std::string stdinText;
  std::string cwd;  // empty: the current directory
  std::chrono::milliseconds timeout{30000};
};

RunResult runProcess(const std::string& program, const RunOptions& options);

}  // namespace zelvan::test

// Shared helpers of the end-to-end tests: run the built zelvan binary with a
// temporary HOME and a controlled environment.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/certs.h"
#include "support/process.h"

namespace zelvan::test {

// A temporary home directory with helpers to look at its files.
class Home : public TempDir {
 public:
  // The file's content, or "<missing>".
  [[nodiscard]] std::string read(const std::string& relative) const {
    std::ifstream in(std::filesystem::path(path()) / relative, std::ios::binary);
    if (!in) return "<missing>";
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  [[nodiscard]] bool exists(const std::string& relative) const {
    return std::filesystem::exists(std::filesystem::path(path()) / relative);
  }
};

class ZelvanRun {
 public:
  ZelvanRun() { env_["HOME"] = home_.path(); }

  // Writes ~/.zelvancfg.yaml.
  void writeConfig(const std::string& yaml) { (void)home_.write(".zelvancfg.yaml", yaml); }
  // A profile "default" pointing at `host` with API key "test-key".
  void useServer(const std::string& host, const std::string& key = "test-key") {
    writeConfig("default:\n  host: " + host + "\n  api_key: " + key + "\n");
  }
  void setEnv(const std::string& name, const std::string& value) { env_[name] = value; }
  void unsetEnv(const std::string& name) { env_.erase(name); }
  [[nodiscard]] const Home& home() const { return home_; }

  RunResult run(const std::vector<std::string>& args, const std::string& stdinText = "") const {
    RunOptions options;
    options.args = args;
    options.env = env_;
    options.stdinText = stdinText;
    options.cwd = home_.path();
    return runProcess(ZELVAN_BINARY, options);
  }

  // A shell run in the home, with the built zelvan first on PATH (for the
  // completion scripts, which call it by name).
  RunResult runShell(const std::string& shell, const std::vector<std::string>& args) const {
    RunOptions options;
    options.args = args;
    const std::string binDir = std::filesystem::path(ZELVAN_BINARY).parent_path().string();
    options.env = {{"HOME", home_.path()}, {"PATH", binDir + ":/usr/bin:/bin"}};
    options.cwd = home_.path();
    return runProcess(shell, options);
  }

 private:
  Home home_;
  std::map<std::string, std::string> env_;
};

// One run of zelvan with a fresh home whose default profile points at the
// server at `url` (API key "test-key").
inline RunResult runAgainst(const std::string& url, const std::vector<std::string>& args,
                            const std::string& stdinText = "") {
  ZelvanRun z;
  z.useServer(url);
  return z.run(args, stdinText);
}

// Bash lines that load bash-completion and zelvan's script and define
// `t WORD...`: it prints what <TAB> offers after those words (COMP_WORDS as
// bash splits them; the word breaks include "=").
inline constexpr const char* kBashCompletionHarness = R"SH(
source /usr/share/bash-completion/bash_completion
source <(zelvan completion bash)
t() {
  COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
  COMPREPLY=(); _zelvan; echo "${COMPREPLY[*]}"
}
)SH";

}  // namespace zelvan::test

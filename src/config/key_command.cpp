/*
 * Runs a profile's key command through popen, keeps at most the output limit, and turns the wait
 * status from pclose into errors naming the profile. The key returned is the first output line.
 * resolveApiKey calls this only when the config has a command but no key, and stores the result.
 */
#include "config/key_command.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zelvan::config {

namespace {

std::string failure(const std::string& profile, const std::string& what) {
  return "the api_key_command of profile " + profile + " " + what;
}

}  // namespace

Result<std::string> runApiKeyCommand(const std::string& profile, const std::string& command) {
  // Buffered output of the parent must not be written twice by the child.
  (void)std::fflush(nullptr);
  FILE* pipe = ::popen(command.c_str(), "r");  // NOLINT(cert-env33-c): the user's own command line, by design
  if (pipe == nullptr)
    return Error::msg(failure(profile, std::string("could not be started: ") + std::strerror(errno)));
  std::string output;
  char buffer[4096];
  size_t n = 0;
  // Reading goes on past the limit so the child never blocks on a full pipe. Kept output can pass
  // the limit by less than one 4096-byte buffer.
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    if (output.size() < kKeyCommandOutputLimit) output.append(buffer, n);
  }
  const int status = ::pclose(pipe);
  if (status == -1)
    return Error::msg(failure(profile, std::string("could not be waited for: ") + std::strerror(errno)));
  if (WIFSIGNALED(status))
    return Error::msg(failure(profile, "was ended by signal " + std::to_string(WTERMSIG(status))));
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    const int code = WEXITSTATUS(status);
    // The shell's own statuses for a command it could not find or run.
    std::string text = "failed with exit status " + std::to_string(code);
    if (code == 127) text += " (command not found)";
    if (code == 126) text += " (command not executable)";
    return Error::msg(failure(profile, text));
  }
  // With no newline, find gives npos and the whole output is kept. For example, "abc\r\nxyz" gives
  // "abc\r", which becomes "abc".
  std::string key = output.substr(0, output.find('\n'));
  if (!key.empty() && key.back() == '\r') key.pop_back();
  if (key.empty()) return Error::msg(failure(profile, "printed no key on its first line"));
  return key;
}

Status resolveApiKey(ZelvanConfig& cfg, const std::string& profile) {
  // A key already present wins, so the command is never run.
  if (!cfg.APIKey.empty() || cfg.APIKeyCommand.empty()) return Ok();
  ZTRY(cfg.APIKey, runApiKeyCommand(profile, cfg.APIKeyCommand));
  return Ok();
}

}  // namespace zelvan::config

// The active profile and the process-wide state.
#pragma once

#include <memory>
#include <string>

#include "fs/fs.h"

namespace zelvan::config {

// One profile of the configuration file.
struct ZelvanConfig {
  std::string APIKey;       // api_key
  std::string Host;         // host
  bool IgnoreTls = false;   // ignore_tls
  std::string ExternalTls;  // external_tls
  // api_key_command: a command line printing the key, run when api_key is
  // empty (config/key_command.h).
  std::string APIKeyCommand;

  friend bool operator==(const ZelvanConfig&, const ZelvanConfig&) = default;
};

struct CliState {
  config::ZelvanConfig* ZelvanConfig = nullptr;  // the active profile record; always &Config
  std::shared_ptr<fs::FileSystem> Fs;            // every file read or written goes through it
  std::string Profile;
};

// The active profile, filled by initConfig.
extern ZelvanConfig Config;
// Prepared before main runs: Fs is the operating system's file system.
extern CliState State;

}  // namespace zelvan::config

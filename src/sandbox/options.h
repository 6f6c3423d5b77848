// The command line of zelvan-sandbox.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace zelvan::sandbox {

struct SandboxOptions {
  std::string host = "127.0.0.1";
  int port = 8080;
  bool allowRemote = false;
  std::string apiKey;
  std::string apiKeyFile;
  bool tls = false;
  std::string certFile;
  std::string keyFile;
  std::string tlsDir;
  std::string dataFile;
  bool dataReadOnly = false;  // --load: the state file is read at start, never written
  bool seed = false;
  int64_t seedDataSources = 0;
  std::string failPlan;  // --fail: how requests are answered in turn (failures.h)
  bool quiet = false;
  bool help = false;
};

// Parses the arguments (without the program name). "--name value" and
// "--name=value" are both accepted. With --help nothing else is checked.
Result<SandboxOptions> parseOptions(const std::vector<std::string>& args);

// The most an API key file may hold.
inline constexpr uint64_t kApiKeyFileLimit = uint64_t{64} << 10;

// The API key from --api-key, or the first line of --api-key-file with the
// surrounding white space removed. The file must be a regular file of at
// most kApiKeyFileLimit bytes: a device or a FIFO is neither read nor waited
// for.
Result<std::string> resolveApiKey(const SandboxOptions& options);

// Whether a listen address stays on this machine (127.0.0.0/8, ::1, localhost).
bool isLoopback(const std::string& host);

std::string usageText();

}  // namespace zelvan::sandbox

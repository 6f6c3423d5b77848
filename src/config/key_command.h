// An API key kept out of the settings file: a profile's `api_key_command`
// is a command line whose first line of output is the key, as a password
// manager or the system's keyring prints it:
//
//   prod:
//     host: https://zelvan.example.com
//     api_key_command: pass show zelvan/prod
//
// It is run with /bin/sh -c, standard input and standard error left to the
// user (a passphrase prompt reaches the terminal), only when the profile's
// api_key is empty and no ZELVAN_API_KEY is set, and at most once per run.
#pragma once

#include <string>

#include "base/result.h"
#include "config/config.h"

namespace zelvan::config {

// The most output a key command may print; what follows is not read.
inline constexpr size_t kKeyCommandOutputLimit = size_t{64} << 10;

// Runs `command` and returns the first line of its output (a trailing CR
// dropped). Fails when it cannot be started, ends other than with status 0,
// or prints no key; the error names the profile and never holds the output.
Result<std::string> runApiKeyCommand(const std::string& profile, const std::string& command);

// When `cfg` has no API key but a key command, runs it and stores its key in
// `cfg`; otherwise leaves `cfg` as it is.
Status resolveApiKey(ZelvanConfig& cfg, const std::string& profile);

}  // namespace zelvan::config

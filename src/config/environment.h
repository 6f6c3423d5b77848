// Connection settings from the environment, for runs that have no settings
// file (a CI job gives its secrets as variables):
//
//   ZELVAN_HOST          replaces the profile's host
//   ZELVAN_API_KEY       replaces the profile's api_key
//   ZELVAN_IGNORE_TLS    true or false      } when either is set, the TLS
//   ZELVAN_EXTERNAL_TLS  a certificate file } trust comes from these alone
//
// A variable counts only when it is set and not empty. The settings file is
// never written from them.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "config/config.h"

namespace zelvan::config {

inline constexpr const char* kHostVariable = "ZELVAN_HOST";
inline constexpr const char* kApiKeyVariable = "ZELVAN_API_KEY";
inline constexpr const char* kIgnoreTlsVariable = "ZELVAN_IGNORE_TLS";
inline constexpr const char* kExternalTlsVariable = "ZELVAN_EXTERNAL_TLS";
// Chooses the profile when --profile is not given.
inline constexpr const char* kProfileVariable = "ZELVAN_PROFILE";

// A variable's value, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Looks variables up in the process's environment.
EnvLookup processEnvironment();

// `profile` with the variables laid over it. When ZELVAN_IGNORE_TLS or
// ZELVAN_EXTERNAL_TLS is set, ignore_tls is ZELVAN_IGNORE_TLS (false when
// unset) and external_tls is ZELVAN_EXTERNAL_TLS (none when unset), so that
// a trust the environment names is never overruled by the profile's.
// Fails, naming the variable, when ZELVAN_IGNORE_TLS is neither true nor
// false (1 and 0 too; letter case aside).
Result<ZelvanConfig> overlayEnvironment(ZelvanConfig profile, const EnvLookup& env);

// ZELVAN_HOST and ZELVAN_API_KEY are both set: no profile is needed.
bool environmentHasCredentials(const EnvLookup& env);

// ZELVAN_API_KEY is set: the API key of this run is the variable's.
bool apiKeyFromEnvironment(const EnvLookup& env);

// The variable's value when it is set and not empty.
std::optional<std::string> nonEmptyVariable(const EnvLookup& env, const char* name);

// Which profile a run uses, and what chose it.
struct ProfileChoice {
  enum class Source { Flag, Environment, Default };
  std::string name;
  Source source = Source::Default;

  // "-p", "ZELVAN_PROFILE" or "default".
  [[nodiscard]] const char* sourceText() const;
};

// --profile when given (`flagGiven`, its value `flagValue`), else
// ZELVAN_PROFILE when set and not empty, else "default".
ProfileChoice chooseProfile(bool flagGiven, const std::string& flagValue, const EnvLookup& env);

// A line to add after the message of checkConfig when one of
// ZELVAN_HOST and ZELVAN_API_KEY is set and the other is not, naming the
// missing one; "" otherwise.
std::string missingVariableNote(const EnvLookup& env);

}  // namespace zelvan::config

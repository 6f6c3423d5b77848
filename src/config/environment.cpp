/*
 * Reads the connection variables through an EnvLookup, so a caller can pass processEnvironment or
 * a fixed table, and treats an empty variable as unset throughout. overlayEnvironment copies the
 * profile and replaces fields from the variables. The other functions only test which variables
 * are set, or pick the profile name.
 */
#include "config/environment.h"

#include <cstdlib>

#include "base/strings.h"

namespace zelvan::config {

namespace {

std::optional<std::string> nonEmpty(const EnvLookup& env, const char* name) { return nonEmptyVariable(env, name); }

// Compares the lower-cased text, so TRUE and True are accepted. Any other text fails, and the
// message quotes the variable's value.
Result<bool> parseSwitch(const char* name, const std::string& text) {
  const std::string lower = toLower(text);
  if (lower == "true" || lower == "1") return true;
  if (lower == "false" || lower == "0") return false;
  return Error::msg(std::string(name) + " must be true or false, not " + quote(text));
}

}  // namespace

std::optional<std::string> nonEmptyVariable(const EnvLookup& env, const char* name) {
  std::optional<std::string> value = env(name);
  // Empty and unset are the same to every caller.
  if (value && value->empty()) return std::nullopt;
  return value;
}

EnvLookup processEnvironment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

Result<ZelvanConfig> overlayEnvironment(ZelvanConfig profile, const EnvLookup& env) {
  if (auto host = nonEmpty(env, kHostVariable)) profile.Host = std::move(*host);
  if (auto key = nonEmpty(env, kApiKeyVariable)) profile.APIKey = std::move(*key);
  const std::optional<std::string> ignore = nonEmpty(env, kIgnoreTlsVariable);
  std::optional<std::string> certificates = nonEmpty(env, kExternalTlsVariable);
  if (ignore || certificates) {
    // Reset first so that a profile's ignore_tls of true cannot survive when only
    // ZELVAN_EXTERNAL_TLS is set.
    profile.IgnoreTls = false;
    if (ignore) {
      ZTRY(profile.IgnoreTls, parseSwitch(kIgnoreTlsVariable, *ignore));
    }
    // Likewise, the profile's certificate file is dropped when only ZELVAN_IGNORE_TLS is set.
    profile.ExternalTls = certificates ? std::move(*certificates) : std::string();
  }
  return profile;
}

bool environmentHasCredentials(const EnvLookup& env) {
  return nonEmpty(env, kHostVariable) && nonEmpty(env, kApiKeyVariable);
}

bool apiKeyFromEnvironment(const EnvLookup& env) { return nonEmpty(env, kApiKeyVariable).has_value(); }

const char* ProfileChoice::sourceText() const {
  switch (source) {
    case Source::Flag:
      return "-p";
    case Source::Environment:
      return kProfileVariable;
    case Source::Default:
      break;
  }
  return "default";
}

ProfileChoice chooseProfile(bool flagGiven, const std::string& flagValue, const EnvLookup& env) {
  // The flag wins even when its value is empty.
  if (flagGiven) return {flagValue, ProfileChoice::Source::Flag};
  if (auto chosen = nonEmpty(env, kProfileVariable)) return {std::move(*chosen), ProfileChoice::Source::Environment};
  return {"default", ProfileChoice::Source::Default};
}

std::string missingVariableNote(const EnvLookup& env) {
  const bool host = nonEmpty(env, kHostVariable).has_value();
  const bool key = nonEmpty(env, kApiKeyVariable).has_value();
  // Both set or both unset: there is nothing to point out.
  if (host == key) return "";
  const char* given = host ? kHostVariable : kApiKeyVariable;
  const char* missing = host ? kApiKeyVariable : kHostVariable;
  return std::string(given) + " is set but " + missing + " is not: set " + missing +
         " as well to run without a profile, or complete the profile";
}

}  // namespace zelvan::config

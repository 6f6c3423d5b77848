#include "config/environment.h"

#include <cstdlib>

#include "base/strings.h"

namespace zelvan::config {

namespace {

// The variable's value when it is set and not empty.
std::optional<std::string> nonEmpty(const EnvLookup& env, const char* name) {
  std::optional<std::string> value = env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

Result<bool> parseSwitch(const char* name, const std::string& text) {
  const std::string lower = toLower(text);
  if (lower == "true" || lower == "1") return true;
  if (lower == "false" || lower == "0") return false;
  return Error::msg(std::string(name) + " must be true or false, not " + quote(text));
}

}  // namespace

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
    profile.IgnoreTls = false;
    if (ignore) {
      ZTRY(profile.IgnoreTls, parseSwitch(kIgnoreTlsVariable, *ignore));
    }
    profile.ExternalTls = certificates ? std::move(*certificates) : std::string();
  }
  return profile;
}

bool environmentHasCredentials(const EnvLookup& env) {
  return nonEmpty(env, kHostVariable) && nonEmpty(env, kApiKeyVariable);
}

bool apiKeyFromEnvironment(const EnvLookup& env) { return nonEmpty(env, kApiKeyVariable).has_value(); }

}  // namespace zelvan::config

// Test helpers: environment variables set for one test and put back after;
// values printed as JSON in failure messages.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "formats/json.h"

namespace zelvan::formats {

inline void PrintTo(const Value& v, std::ostream* os) {
  auto text = encodeJson(v);
  *os << (text.ok() ? *text : text.error().message());
}

}  // namespace zelvan::formats

namespace zelvan::config::testing {

class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (saved_.count(name) != 0) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace zelvan::config::testing

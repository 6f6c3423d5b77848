// Test helpers: environment variables set for one test and put back after
// (the shared guard); values printed as JSON in failure messages.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "config/config.h"
#include "formats/json.h"
#include "support/scoped_env.h"

namespace zelvan::formats {

inline void PrintTo(const Value& v, std::ostream* os) {
  auto text = encodeJson(v);
  *os << (text.ok() ? *text : text.error().message());
}

}  // namespace zelvan::formats

namespace zelvan::config::testing {

// Environment variables set for one test and put back after.
using EnvGuard = test::ScopedEnv;

}  // namespace zelvan::config::testing

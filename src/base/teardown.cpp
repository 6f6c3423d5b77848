#include "base/teardown.h"

#include <vector>

namespace zelvan::io {

namespace {
bool& skipped() {
  static bool value = false;
  return value;
}
}  // namespace

void endsWithoutTeardown() {
#ifndef ZELVAN_CHECKED_AT_EXIT
  skipped() = true;
#endif
}

bool teardownSkipped() { return skipped(); }

namespace detail {
void keepUntilExit(std::shared_ptr<void> object) {
  // Never destroyed, so that what it holds stays reachable to the end.
  static auto* kept = new std::vector<std::shared_ptr<void>>();  // NOLINT(cppcoreguidelines-owning-memory)
  kept->push_back(std::move(object));
}
}  // namespace detail

}  // namespace zelvan::io

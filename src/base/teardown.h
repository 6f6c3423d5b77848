// Leaving large structures for the process's end instead of taking them
// apart when the run is over.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

// Defined when a sanitizer checks the process at its exit (LeakSanitizer
// does): then everything is taken apart as usual.
#if defined(__SANITIZE_ADDRESS__)
#define ZELVAN_CHECKED_AT_EXIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define ZELVAN_CHECKED_AT_EXIT 1
#endif
#endif

namespace zelvan::io {

// Declares that the process ends with exitProcess right after the current
// run, so that what the run holds until its end (documents, plans) need not
// be taken apart: leaveForExit keeps it for the system to take back. The
// entry point calls it before the run; builds that check for leaks at exit
// ignore it, so that there everything is still destroyed and checked.
void endsWithoutTeardown();
bool teardownSkipped();

namespace detail {
// Keeps `object` reachable until the process ends. The run's own thread only.
void keepUntilExit(std::shared_ptr<void> object);
}  // namespace detail

// Takes `object` over: destroyed here as usual, or, when the process ends
// without teardown, kept (reachable) and never taken apart.
template <class T>
void leaveForExit(T&& object) {
  using Held = std::remove_cvref_t<T>;
  if (teardownSkipped()) {
    try {
      detail::keepUntilExit(std::make_shared<Held>(std::forward<T>(object)));
      return;
    } catch (const std::bad_alloc&) {  // NOLINT(bugprone-empty-catch): then it is destroyed after all
    }
  }
  Held destroyed(std::forward<T>(object));
}

// leaveForExit(object) at the end of the scope, on every way out of it.
template <class T>
class LeftForExit {
 public:
  explicit LeftForExit(T& object) : object_(object) {}
  ~LeftForExit() { leaveForExit(std::move(object_)); }
  LeftForExit(const LeftForExit&) = delete;
  LeftForExit& operator=(const LeftForExit&) = delete;
  LeftForExit(LeftForExit&&) = delete;
  LeftForExit& operator=(LeftForExit&&) = delete;

 private:
  T& object_;
};

}  // namespace zelvan::io

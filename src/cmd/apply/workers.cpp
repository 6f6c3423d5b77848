/*
 * Pace is a counting gate shared by the workers of forEachConcurrently. acquire and release
 * bracket each index. pushback and success move the limit under the same mutex, and a release or a
 * rise in the limit wakes the waiters.
 */
#include "cmd/apply/workers.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace zelvan::cmd::apply {

Pace::Pace(size_t most) : most_(std::max<size_t>(most, 1)), limit_(most_) {}

void Pace::acquire() {
  std::unique_lock lock(mu_);
  freed_.wait(lock, [this] { return running_ < limit_; });
  ++running_;
}

void Pace::release() {
  {
    std::lock_guard lock(mu_);
    --running_;
    if (beforeCut_ > 0) --beforeCut_;
  }
  freed_.notify_all();
}

void Pace::pushback() {
  std::lock_guard lock(mu_);
  successes_ = 0;
  if (beforeCut_ > 0) return;
  // Every request running at the cut counts as started before it. With limit 8 and 8 running, the
  // limit becomes 4 and beforeCut_ becomes 8; later pushbacks change nothing until eight releases
  // have counted it down.
  limit_ = std::max<size_t>(1, limit_ / 2);
  beforeCut_ = running_;
}

void Pace::success() {
  {
    std::lock_guard lock(mu_);
    if (limit_ == most_ || ++successes_ < limit_) return;
    successes_ = 0;
    ++limit_;
  }
  freed_.notify_all();
}

size_t Pace::limit() const {
  std::lock_guard lock(mu_);
  return limit_;
}

void forEachConcurrently(size_t count, size_t threads, const std::function<void(size_t)>& work, Pace* pace) {
  std::atomic<size_t> next{0};
  auto loop = [&] {
    for (;;) {
      if (pace != nullptr) pace->acquire();
      const size_t i = next++;
      if (i < count) work(i);
      if (pace != nullptr) pace->release();
      if (i >= count) return;
    }
  };
  std::vector<std::thread> pool;
  const size_t n = std::min(count, std::max<size_t>(threads, 1));
  for (size_t t = 1; t < n; ++t) {
    try {
      pool.emplace_back(loop);
    } catch (const std::system_error&) {
      break;  // fewer threads: the others take more
    }
  }
  loop();
  for (std::thread& t : pool) t.join();
}

Error caught(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return Error::msg("out of memory");
  } catch (const std::exception& ex) {
    return Error::msg(ex.what());
  }
}

}  // namespace zelvan::cmd::apply

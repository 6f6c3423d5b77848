// The worker threads of diff and apply, and the pace they keep.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>

#include "base/error.h"

namespace zelvan::cmd::apply {

// How many requests a pool of workers sends at once. An answer that asks
// the client to slow down (429, 503) halves the number (never below one),
// once for the requests that were already on their way; after as many
// successes in a row as the number allows, it grows by one again, up to
// the pool's size.
class Pace {
 public:
  explicit Pace(size_t most);
  // Waits until one more request may start.
  void acquire();
  // A request that acquire() let start is over.
  void release();
  // The server asked to slow down.
  void pushback();
  // A request succeeded.
  void success();
  [[nodiscard]] size_t limit() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable freed_;
  size_t most_;
  size_t limit_;
  size_t running_ = 0;
  size_t successes_ = 0;
  // Requests started before the last cut that are still running: their
  // pushbacks belong to the load that cut answered already.
  size_t beforeCut_ = 0;
};

// Runs work(0), ..., work(count - 1) on up to `threads` threads; each
// thread takes the next index when it is done with one, and sends its
// requests over its own pooled connections. With `pace`, an index is taken
// only when the pace lets one more request start.
void forEachConcurrently(size_t count, size_t threads, const std::function<void(size_t)>& work, Pace* pace = nullptr);

// A worker's exception as an error value, so that none leaves its thread.
Error caught(const std::exception_ptr& e);

}  // namespace zelvan::cmd::apply

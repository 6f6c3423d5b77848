// The worker threads of diff and apply.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>

#include "base/error.h"

namespace zelvan::cmd::apply {

// Runs work(0), ..., work(count - 1) on up to `threads` threads; each
// thread takes the next index when it is done with one, and sends its
// requests over its own pooled connections.
void forEachConcurrently(size_t count, size_t threads, const std::function<void(size_t)>& work);

// A worker's exception as an error value, so that none leaves its thread.
Error caught(const std::exception_ptr& e);

}  // namespace zelvan::cmd::apply

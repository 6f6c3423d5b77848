#include "cmd/apply/workers.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace zelvan::cmd::apply {

void forEachConcurrently(size_t count, size_t threads, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  auto loop = [&] {
    for (size_t i = next++; i < count; i = next++) work(i);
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

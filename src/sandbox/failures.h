// Failures on purpose: a plan of how the sandbox answers its requests one
// after another, so that a client's time limits and retries can be tried
// against it (--fail).
//
//   --fail 4*ok,503            one request in five answers 503
//   --fail 503/retry=1,ok      every other one answers 503 with "Retry-After: 1"
//   --fail stall               no request is ever answered
//
// The steps are taken in turn by the requests as they arrive, and the plan
// starts over after its last step. A step is one of:
//   ok              answered as usual
//   NNN             the status NNN (400 to 599) with a short text/html body,
//                   as a proxy or load balancer would answer; nothing is done
//   NNN/retry=S     the same with "Retry-After: S" (whole seconds)
//   NNN/date=S      the same with Retry-After as the HTTP date S seconds ahead
//   reset           the connection is closed without an answer; nothing is done
//   drop            the request is carried out, then the connection is closed
//                   without an answer
//   delay=D         answered as usual after D ("250ms", "2s")
//   stall           never answered (until the sandbox stops)
// "N*STEP" stands for N steps in a row.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zelvan::sandbox {

struct FailureStep {
  enum class Kind { Pass, Status, Reset, Drop, Delay, Stall };
  Kind kind = Kind::Pass;
  int status = 0;
  int retryAfterSeconds = -1;  // -1: no Retry-After
  bool retryAfterDate = false;
  std::chrono::milliseconds delay{0};
};

// The steps of a plan; empty: every request is answered as usual.
Result<std::vector<FailureStep>> parseFailurePlan(std::string_view text);

// Hands the plan's steps to requests in turn, from any thread.
class FailurePlan {
 public:
  FailurePlan() = default;
  explicit FailurePlan(std::vector<FailureStep> steps) : steps_(std::move(steps)) {}
  FailurePlan(const FailurePlan& other) : steps_(other.steps_) {}
  FailurePlan& operator=(const FailurePlan& other) {
    if (this == &other) return *this;
    steps_ = other.steps_;
    next_ = 0;
    return *this;
  }
  ~FailurePlan() = default;

  [[nodiscard]] bool empty() const { return steps_.empty(); }
  // The step of the next request.
  FailureStep next() {
    if (steps_.empty()) return {};
    return steps_[next_.fetch_add(1) % steps_.size()];
  }

 private:
  std::vector<FailureStep> steps_;
  std::atomic<size_t> next_{0};
};

// "Thu, 17 Dec 2026 18:00:00 GMT" for a point `seconds` from now.
std::string httpDateFromNow(int seconds);

}  // namespace zelvan::sandbox

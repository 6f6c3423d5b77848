// The sandbox's failure plans: what --fail accepts, and the order in which
// requests take its steps.
#include "sandbox/failures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "sandbox/options.h"

namespace zelvan::sandbox {
namespace {

using Kind = FailureStep::Kind;
using ::testing::HasSubstr;

// Steps are separated by commas, and "N*step" repeats a step, so "2*504" yields two steps and ten
// items give 11. A bare status has retryAfterSeconds -1. "/retry=N" sets N seconds, and "/date=N"
// sets the same number with retryAfterDate true. Delays are held in milliseconds, so 2s becomes
// 2000.
TEST(FailurePlan, ParsesEachStep) {
  auto steps = parseFailurePlan("ok,503,429/retry=2,502/date=3,reset,drop,delay=250ms,delay=2s,stall,2*504");
  ASSERT_TRUE(steps.ok()) << steps.error().message();
  ASSERT_EQ(steps->size(), 11u);
  const auto& s = *steps;
  EXPECT_EQ(s[0].kind, Kind::Pass);
  EXPECT_EQ(s[1].kind, Kind::Status);
  EXPECT_EQ(s[1].status, 503);
  EXPECT_EQ(s[1].retryAfterSeconds, -1);
  EXPECT_EQ(s[2].status, 429);
  EXPECT_EQ(s[2].retryAfterSeconds, 2);
  EXPECT_FALSE(s[2].retryAfterDate);
  EXPECT_EQ(s[3].retryAfterSeconds, 3);
  EXPECT_TRUE(s[3].retryAfterDate);
  EXPECT_EQ(s[4].kind, Kind::Reset);
  EXPECT_EQ(s[5].kind, Kind::Drop);
  EXPECT_EQ(s[6].kind, Kind::Delay);
  EXPECT_EQ(s[6].delay.count(), 250);
  EXPECT_EQ(s[7].delay.count(), 2000);
  EXPECT_EQ(s[8].kind, Kind::Stall);
  EXPECT_EQ(s[9].status, 504);
  EXPECT_EQ(s[10].status, 504);
}

TEST(FailurePlan, RefusesWhatItCannotDo) {
  // Refused: an empty plan or empty step, codes such as 200 and 600, a retry without a value or
  // with a negative one, an unknown option, a delay without a unit, and a zero or non-numeric
  // repeat.
  for (const char* bad : {"", "200", "600", "fail", "503/retry", "503/later=1", "delay=5", "delay=xs", "0*503",
                          "ok,,503", "503/retry=-1", "x*ok"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseFailurePlan(bad).ok());
  }
  // parseOptions names the bad step in its message. The "--fail=" form is kept as given.
  auto options = parseOptions({"--api-key", "k", "--fail", "4*ok,bogus"});
  ASSERT_FALSE(options.ok());
  EXPECT_THAT(options.error().message(), HasSubstr("bogus"));
  auto accepted = parseOptions({"--api-key", "k", "--fail=4*ok,503"});
  ASSERT_TRUE(accepted.ok()) << accepted.error().message();
  EXPECT_EQ(accepted->failPlan, "4*ok,503");
}

TEST(FailurePlan, RequestsTakeTheStepsInTurnAndStartOver) {
  // "4*ok,503" is a five-step cycle. A pass reports status 0, so ten calls cover two cycles.
  FailurePlan plan(*parseFailurePlan("4*ok,503"));
  std::vector<int> seen;
  for (int i = 0; i < 10; ++i) seen.push_back(plan.next().status);
  EXPECT_EQ(seen, (std::vector<int>{0, 0, 0, 0, 503, 0, 0, 0, 0, 503}));

  // From many threads at once the share stays exact.
  FailurePlan shared(*parseFailurePlan("4*ok,503"));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // 4 threads × 250 calls = 1000 calls, or 200 cycles. The count is exactly 200 only if every call
  // takes its own step.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) failures += shared.next().kind == Kind::Status ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 200);
  // A default plan is empty, and its next() passes every request.
  EXPECT_TRUE(FailurePlan().empty());
  EXPECT_EQ(FailurePlan().next().kind, Kind::Pass);
}

}  // namespace
}  // namespace zelvan::sandbox

// How apply keeps its pace: the shared limit on requests at once that
// answers asking to slow down cut and successes raise again, and a run that
// stops starting changes (an interrupt, standard output gone) while each
// result is told as soon as it is known.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cmd/apply/execute.h"
#include "cmd/apply/workers.h"
#include "formats/json.h"

namespace zelvan::cmd::apply {
namespace {

using ::testing::ElementsAre;

TEST(Pace, HalvesOnPushbackOncePerLoadAndGrowsBackWithSuccesses) {
  Pace pace(8);
  EXPECT_EQ(pace.limit(), 8u);
  // Four requests on their way all hear the same pushback: one cut.
  for (int i = 0; i < 4; ++i) pace.acquire();
  for (int i = 0; i < 4; ++i) pace.pushback();
  EXPECT_EQ(pace.limit(), 4u);
  for (int i = 0; i < 4; ++i) pace.release();
  // A pushback after those finished is new load: another cut, down to one at least.
  pace.pushback();
  EXPECT_EQ(pace.limit(), 2u);
  pace.pushback();
  pace.pushback();
  EXPECT_EQ(pace.limit(), 1u);
  // One more at a time after as many successes as the limit allows.
  pace.success();
  EXPECT_EQ(pace.limit(), 2u);
  pace.success();
  EXPECT_EQ(pace.limit(), 2u);
  pace.success();
  EXPECT_EQ(pace.limit(), 3u);
  for (int i = 0; i < 100; ++i) pace.success();
  EXPECT_EQ(pace.limit(), 8u);
  // A pushback resets the run of successes.
  pace.pushback();
  EXPECT_EQ(pace.limit(), 4u);
  for (int i = 0; i < 3; ++i) pace.success();
  pace.pushback();
  EXPECT_EQ(pace.limit(), 2u);
}

TEST(Pace, BoundsTheWorkersRunningAtOnce) {
  Pace pace(6);
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  forEachConcurrently(
      60, 6,
      [&](size_t i) {
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // The first answers ask to slow down: from then on at most three at once.
        if (i < 3) pace.pushback();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --running;
        ++done;
      },
      &pace);
  EXPECT_EQ(done.load(), 60);
  EXPECT_LE(most.load(), 6);
  EXPECT_LE(pace.limit(), 3u);

  // Once cut to one, no two run together.
  Pace single(4);
  single.pushback();
  single.pushback();
  ASSERT_EQ(single.limit(), 1u);
  running = 0;
  most = 0;
  forEachConcurrently(
      20, 4,
      [&](size_t) {
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --running;
      },
      &single);
  EXPECT_EQ(most.load(), 1);
}

Plan purposes(int count) {
  std::vector<LocalFile> files;
  for (int i = 0; i < count; ++i) {
    const std::string name = "P" + std::to_string(i);
    files.push_back({Kind::Purpose, "purpose/" + name + ".yaml",
                     *formats::parseJson(R"({"name":")" + name + R"("})", formats::JsonNumbers::Exact)});
  }
  ServerObjects server;
  auto plan = makePlan(std::move(files), server, false);
  EXPECT_TRUE(plan.ok());
  return plan.ok() ? std::move(*plan) : Plan{};
}

TEST(ExecuteHooks, EachResultIsToldAsItCompletesAndAStopStartsNoMore) {
  const Plan plan = purposes(6);
  ASSERT_EQ(plan.changes.size(), 6u);
  std::vector<std::string> events;
  bool stop = false;
  const Send send = [&](const Change& change) -> Status {
    events.push_back("send " + change.key);
    if (change.key == "P2") stop = true;  // an interrupt arrives while P2 is in flight
    if (change.key == "P1") return Error::msg("refused");
    return Ok();
  };
  const Runner inOrder = [](size_t count, const std::function<void(size_t)>& work) {
    for (size_t i = 0; i < count; ++i) work(i);
  };
  const BatchDone done = [&](const Batch&, const std::vector<Outcome>&) -> Status {
    events.emplace_back("batch over");
    return Ok();
  };
  Hooks hooks{.changeDone =
                  [&](size_t i, const Outcome& o) {
                    events.push_back("told " + plan.changes[i].key + (o.state == State::Done ? " done" : " failed"));
                  },
              .stopping = [&] { return stop; }};
  auto outcomes = execute(plan, send, inOrder, done, hooks);
  ASSERT_TRUE(outcomes.ok());
  EXPECT_THAT(events, ElementsAre("send P0", "told P0 done", "send P1", "told P1 failed", "send P2", "told P2 done",
                                  "batch over"));
  const std::string text = report(plan, *outcomes, Wording{});
  EXPECT_THAT(text, ::testing::StartsWith("Applied: 2 created, 0 updated, 0 deleted.\n"
                                          "Not applied: 1 failed, 3 not started:\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("  not started  + purpose \"P5\""));
}

}  // namespace
}  // namespace zelvan::cmd::apply

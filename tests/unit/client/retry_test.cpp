// Durations as users write them, the server's Retry-After, and the pause
// between attempts.
#include "client/retry.h"

#include <gtest/gtest.h>

#include <optional>

namespace zelvan::client::http {
namespace {

using std::chrono::milliseconds;

TEST(Duration, ParsesWhatUsersWriteAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<long long> ms;  // nothing: refused
  };
  const Case cases[] = {
      {"30s", 30000},
      {"2m", 120000},
      {"1m30s", 90000},
      {"250ms", 250},
      {"1h", 3600000},
      {"1.5s", 1500},
      {"45", 45000},
      {"24h", 86400000},
      {"", std::nullopt},
      {"0s", std::nullopt},
      {"-1s", std::nullopt},
      {"10", 10000},
      {"5x", std::nullopt},
      {"s", std::nullopt},
      {"2 m", std::nullopt},
      {"25h", std::nullopt},
      {"1000000", std::nullopt},
      {"0", std::nullopt},
      {"3ms2", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<milliseconds> d = parseDuration(c.text);
    ASSERT_EQ(d.ok(), c.ms.has_value()) << (d.ok() ? std::to_string(d->count()) : d.error().message());
    if (c.ms) {
      EXPECT_EQ(d->count(), *c.ms);
      EXPECT_EQ(parseDuration(durationText(*d))->count(), *c.ms) << durationText(*d);
    } else {
      EXPECT_NE(d.error().message().find(std::string("\"") + c.text + "\""), std::string::npos);
    }
  }
  EXPECT_EQ(durationText(milliseconds(90000)), "1m30s");
  EXPECT_EQ(durationText(milliseconds(2000)), "2s");
  EXPECT_EQ(durationText(milliseconds(1500)), "1500ms");
}

TEST(RetryAfter, SecondsOrAnHttpDate) {
  // Sun, 06 Nov 1994 08:49:37 GMT is 784111777 s after the epoch.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(784111777));
  struct Case {
    const char* value;
    std::optional<long long> ms;
  };
  const Case cases[] = {
      {"0", 0},
      {"3", 3000},
      {" 120 ", 120000},
      {"Sun, 06 Nov 1994 08:49:42 GMT", 5000},
      {"Sun, 06 Nov 1994 09:49:37 GMT", 3600000},
      {"Sun, 06 Nov 1994 08:49:30 GMT", 0},  // already past: no wait
      {"Mon, 01 Jan 1996 00:00:00 GMT", (820454400LL - 784111777LL) * 1000},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:42 UTC", std::nullopt},
      {"Sun, 06 Xyz 1994 08:49:42 GMT", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::optional<milliseconds> wait = parseRetryAfter(c.value, now);
    ASSERT_EQ(wait.has_value(), c.ms.has_value());
    if (c.ms) {
      EXPECT_EQ(wait->count(), *c.ms);
    }
  }
  // A number too large for the clock still asks for a long wait.
  EXPECT_GE(parseRetryAfter("99999999999999", now)->count(), 86400000);
}

TEST(Backoff, FullJitterUnderADoublingCeiling) {
  const milliseconds base(100);
  const milliseconds cap(1000);
  struct Case {
    int attempt;
    double unit;
    long long ms;
  };
  const Case cases[] = {
      {1, 0.0, 0},     {1, 0.5, 50},  {1, 0.999, 99},   {2, 0.5, 100}, {3, 0.5, 200},
      {4, 0.999, 799}, {5, 0.5, 500}, {40, 0.999, 999}, {0, 0.5, 50},  {2, 7.0, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.attempt) + " " + std::to_string(c.unit));
    EXPECT_EQ(backoffDelay(c.attempt, c.unit, base, cap).count(), c.ms);
  }
}

TEST(Backoff, RetriedStatusesAndTheirWords) {
  for (long status : {429L, 502L, 503L, 504L}) EXPECT_TRUE(retryableStatus(status)) << status;
  for (long status : {200L, 400L, 401L, 404L, 409L, 500L, 501L}) EXPECT_FALSE(retryableStatus(status)) << status;
  EXPECT_EQ(reasonOf(503), "Service Unavailable");
  EXPECT_EQ(reasonOf(429), "Too Many Requests");
  EXPECT_EQ(reasonOf(599), "");
}

}  // namespace
}  // namespace zelvan::client::http

// The pieces of a request's time limit and retries that need no connection:
// durations as users write them, the server's Retry-After, the pause before
// the next attempt, and the words of a status.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zelvan::client::http {

// "30s", "2m", "1m30s", "250ms", "1h"; a bare number is seconds. Zero and
// negative durations are refused, and so is anything over a day.
Result<std::chrono::milliseconds> parseDuration(std::string_view text);

// A duration as parseDuration reads it back: "2s", "1m30s", "250ms".
std::string durationText(std::chrono::milliseconds d);

// The wait a Retry-After value asks for: whole seconds, or an HTTP date
// (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"), measured from `now`. A
// date in the past asks for no wait. Nothing for a value that is neither.
std::optional<std::chrono::milliseconds> parseRetryAfter(std::string_view value,
                                                         std::chrono::system_clock::time_point now);

// The pause before attempt `attempt` + 1 after `attempt` failed (1 for the
// first): exponential backoff with full jitter, a uniform draw from zero to
// min(cap, base * 2^(attempt-1)). `unit` is the draw, in [0, 1).
std::chrono::milliseconds backoffDelay(int attempt, double unit,
                                       std::chrono::milliseconds base = std::chrono::milliseconds(200),
                                       std::chrono::milliseconds cap = std::chrono::seconds(10));

// Whether an answer of this status is worth sending the request again:
// 429, 502, 503 and 504.
bool retryableStatus(long status);

// The standard reason of a status ("Service Unavailable"); "" when unknown.
std::string_view reasonOf(long status);
// A status with its reason when known: "503 Service Unavailable", "599".
std::string statusText(long status);

}  // namespace zelvan::client::http

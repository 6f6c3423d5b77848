/*
 * Parses and formats the time values of requests: user-written durations, Retry-After headers,
 * backoff pauses and status text. The functions keep no shared state. parseDuration adds up
 * number-unit pairs as a double of milliseconds and checks the bounds once at the end.
 * parseRetryAfter takes either delay seconds or an IMF-fixdate, which daysFromCivil turns into
 * epoch days. backoffDelay scales a random draw that the caller supplies.
 */
#include "client/retry.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>

namespace zelvan::client::http {

namespace {

// Empty input is not all digits, so every caller treats "" as invalid.
bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so January and February belong to the year before and a leap day
  // falls last. Trace for 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, giving
  // 584388+135080-719468 = 0.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool number(std::string_view s, int& out) {
  // Digits only, so signs and spaces are refused. A digit string too large for int fails through
  // from_chars' range error.
  if (!allDigits(s)) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// "Sun, 06 Nov 1994 08:49:37 GMT" as seconds since the epoch.
std::optional<int64_t> parseImfDate(std::string_view v) {
  // Every separator must sit at a fixed position in a 29-character string. The three letters
  // before the comma are not checked.
  if (v.size() != 29 || v[3] != ',' || v[4] != ' ' || v[7] != ' ' || v[11] != ' ' || v[16] != ' ' || v[19] != ':' ||
      v[22] != ':' || v[25] != ' ' || v.substr(26) != "GMT") {
    return std::nullopt;
  }
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto* const month = std::find(kMonths.begin(), kMonths.end(), v.substr(8, 3));
  int day = 0;
  int year = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (month == kMonths.end() || !number(v.substr(5, 2), day) || !number(v.substr(12, 4), year) ||
      !number(v.substr(17, 2), hour) || !number(v.substr(20, 2), minute) || !number(v.substr(23, 2), second)) {
    return std::nullopt;
  }
  // Allows second 60, a leap second.
  if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const auto m = static_cast<unsigned>(month - kMonths.begin() + 1);
  return daysFromCivil(year, m, static_cast<unsigned>(day)) * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 +
         second;
}

}  // namespace

Result<std::chrono::milliseconds> parseDuration(std::string_view text) {
  const auto invalid = [&] {
    return Error::msg("invalid duration \"" + std::string(text) + "\": expected a number with a unit, like 30s or 2m");
  };
  std::string_view rest = text;
  double total = 0;
  if (rest.empty()) return invalid();
  // A bare number is seconds: "90" gives 90000 ms. Seven or more digits are refused before
  // conversion. Six digits such as "999999" pass here and are refused by the 24h check below.
  if (allDigits(rest)) {
    if (rest.size() > 6) return Error::msg("invalid duration \"" + std::string(text) + "\": at most 24h");
    int seconds = 0;
    if (!number(rest, seconds)) return invalid();
    total = seconds * 1000.0;
    rest = std::string_view();
  }
  while (!rest.empty()) {
    size_t n = 0;
    while (n < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[n])) != 0 || rest[n] == '.')) ++n;
    if (n == 0) return invalid();
    double value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + n, value);
    // Refuses "1.2.3" because from_chars stops before the end of the run.
    if (ec != std::errc() || end != rest.data() + n) return invalid();
    rest.remove_prefix(n);
    size_t u = 0;
    while (u < rest.size() && std::isalpha(static_cast<unsigned char>(rest[u])) != 0) ++u;
    const std::string_view unit = rest.substr(0, u);
    rest.remove_prefix(u);
    double scale = 0;
    if (unit == "ms") {
      scale = 1;
    } else if (unit == "s") {
      scale = 1000;
    } else if (unit == "m") {
      scale = 60000;
    } else if (unit == "h") {
      scale = 3600000;
    } else {
      return invalid();
    }
    // The sum is kept as a double, so huge inputs cannot overflow an integer before the range
    // checks below.
    total += value * scale;
  }
  // "0s" and "0.0001s" (0.1 ms) are both refused.
  if (total < 1) return Error::msg("invalid duration \"" + std::string(text) + "\": it must be at least 1ms");
  if (total > 86400000.0) return Error::msg("invalid duration \"" + std::string(text) + "\": at most 24h");
  // Rounds to the nearest millisecond: "1.5ms" gives 2.
  return std::chrono::milliseconds(static_cast<int64_t>(std::llround(total)));
}

std::string durationText(std::chrono::milliseconds d) {
  int64_t ms = d.count();
  // Any value that is not whole seconds prints as plain milliseconds: 1500 gives "1500ms".
  // Otherwise, 90000 gives "1m30s", 3600000 gives "1h" and 0 gives "0s".
  if (ms % 1000 != 0) return std::to_string(ms) + "ms";
  int64_t s = ms / 1000;
  std::string out;
  if (s >= 3600) {
    out += std::to_string(s / 3600) + "h";
    s %= 3600;
  }
  if (s >= 60) {
    out += std::to_string(s / 60) + "m";
    s %= 60;
  }
  if (s > 0 || out.empty()) out += std::to_string(s) + "s";
  return out;
}

std::optional<std::chrono::milliseconds> parseRetryAfter(std::string_view value,
                                                         std::chrono::system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (allDigits(value)) {
    // Nine digits always fit an int, so only longer values skip conversion.
    if (value.size() > 9) return std::chrono::hours(24 * 365);  // far off: the caller's cap applies
    int seconds = 0;
    if (!number(value, seconds)) return std::nullopt;
    return std::chrono::seconds(seconds);
  }
  const std::optional<int64_t> when = parseImfDate(value);
  if (!when) return std::nullopt;
  const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // The date has whole-second precision and is set against now in milliseconds. A date in the past
  // clamps to 0.
  return std::chrono::milliseconds(std::max<int64_t>(0, *when * 1000 - nowMs));
}

std::chrono::milliseconds backoffDelay(int attempt, double unit, std::chrono::milliseconds base,
                                       std::chrono::milliseconds cap) {
  // Attempt 1 uses base itself. With the defaults, attempt 4 allows up to 1600 ms, and from
  // attempt 7 (12800 ms) the 10 s cap applies. Attempts of 0 or less act like 1, and the clamp at
  // 30 keeps ldexp finite.
  const int shift = std::clamp(attempt - 1, 0, 30);
  const double ceiling =
      std::min(static_cast<double>(cap.count()), static_cast<double>(base.count()) * std::ldexp(1.0, shift));
  // A draw outside [0, 1] is clamped, so the result never exceeds the ceiling. For example, unit
  // 0.5 at attempt 3 gives 400 ms, truncated to whole milliseconds.
  const double drawn = std::clamp(unit, 0.0, 1.0) * ceiling;
  return std::chrono::milliseconds(static_cast<int64_t>(std::min(drawn, ceiling)));
}

// Other server errors, such as 500 and 501, are not retried.
bool retryableStatus(long status) { return status == 429 || status == 502 || status == 503 || status == 504; }

std::string statusText(long status) {
  // A status without a known reason stays bare: 599 gives "599".
  std::string text = std::to_string(status);
  if (std::string_view reason = reasonOf(status); !reason.empty()) text += " " + std::string(reason);
  return text;
}

std::string_view reasonOf(long status) {
  // Only the listed codes have a reason; every other status gives "".
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Content Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Content";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

}  // namespace zelvan::client::http

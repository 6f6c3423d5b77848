/*
 * Turns the --fail text into a flat list of FailureStep values, one entry per request, and formats
 * HTTP dates for Retry-After. parseFailurePlan splits on commas and expands N*STEP repeats. It
 * hands each item to parseStep, which uses number and duration. The first bad item ends parsing
 * with an error quoting that item.
 */
#include "sandbox/failures.h"

#include <charconv>
#include <ctime>

#include "base/strings.h"

namespace zelvan::sandbox {

namespace {

// Accepts only text that is all decimal digits. Empty text, trailing characters or a negative
// value give the error, which quotes the whole step rather than this piece.
Result<long> number(std::string_view text, std::string_view step) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0) {
    return Error::msg("invalid --fail step \"" + std::string(step) + "\": expected a whole number");
  }
  return value;
}

Result<std::chrono::milliseconds> duration(std::string_view text, std::string_view step) {
  // "ms" is tested before "s" because "250ms" also ends in "s". "250ms" gives 250 ms and "2s"
  // gives 2000 ms.
  if (endsWith(text, "ms")) {
    ZTRY(long ms, number(text.substr(0, text.size() - 2), step));
    return std::chrono::milliseconds(ms);
  }
  if (endsWith(text, "s")) {
    ZTRY(long s, number(text.substr(0, text.size() - 1), step));
    return std::chrono::milliseconds(s * 1000);
  }
  return Error::msg("invalid --fail step \"" + std::string(step) + "\": a delay needs a unit (250ms, 2s)");
}

Result<FailureStep> parseStep(std::string_view step) {
  FailureStep out;
  if (step == "ok") return out;
  if (step == "reset" || step == "drop" || step == "stall") {
    out.kind = step == "reset"  ? FailureStep::Kind::Reset
               : step == "drop" ? FailureStep::Kind::Drop
                                : FailureStep::Kind::Stall;
    return out;
  }
  if (startsWith(step, "delay=")) {
    out.kind = FailureStep::Kind::Delay;
    ZTRY(out.delay, duration(step.substr(6), step));
    return out;
  }
  // Everything before the first '/' is the status, so "503/retry=1" gives status "503" and hint
  // "retry=1". Without a '/' the whole step is the status.
  std::string_view status = step.substr(0, step.find('/'));
  ZTRY(long code, number(status, step));
  if (code < 400 || code > 599) {
    return Error::msg("invalid --fail step \"" + std::string(step) + "\": a status must be from 400 to 599");
  }
  out.kind = FailureStep::Kind::Status;
  out.status = static_cast<int>(code);
  if (status.size() == step.size()) return out;
  std::string_view hint = step.substr(status.size() + 1);
  if (startsWith(hint, "retry=") || startsWith(hint, "date=")) {
    out.retryAfterDate = startsWith(hint, "date=");
    ZTRY(long seconds, number(hint.substr(hint.find('=') + 1), step));
    // The hint is capped at one day, so "503/retry=999999" sends 86400.
    out.retryAfterSeconds = static_cast<int>(std::min<long>(seconds, 86400));
    return out;
  }
  return Error::msg("invalid --fail step \"" + std::string(step) + "\": expected NNN/retry=S or NNN/date=S");
}

}  // namespace

Result<std::vector<FailureStep>> parseFailurePlan(std::string_view text) {
  std::vector<FailureStep> steps;
  for (std::string_view rest = text; !rest.empty();) {
    const size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    // A trailing comma just ends the loop, while an empty item between two commas reaches
    // parseStep and fails as a status.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    long times = 1;
    if (const size_t star = item.find('*'); star != std::string_view::npos) {
      ZTRY(times, number(item.substr(0, star), item));
      if (times < 1 || times > 10000) {
        return Error::msg("invalid --fail step \"" + std::string(item) + "\": repeat 1 to 10000 times");
      }
      item = item.substr(star + 1);
    }
    ZTRY(FailureStep step, parseStep(item));
    // Each repeat is a copy, so "4*ok,503" yields five entries: four Pass, then one Status 503.
    steps.insert(steps.end(), static_cast<size_t>(times), step);
  }
  // An empty text is rejected here rather than read as an empty plan.
  if (steps.empty()) return Error::msg("--fail needs at least one step (see --help)");
  return steps;
}

std::string httpDateFromNow(int seconds) {
  // gmtime_r gives UTC, which matches the literal GMT suffix the format writes.
  const std::time_t when = std::time(nullptr) + seconds;
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  char text[64];
  const size_t n = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return std::string(text, n);
}

}  // namespace zelvan::sandbox

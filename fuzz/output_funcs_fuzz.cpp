// Fuzzes the output functions on texts and numbers from the input:
// - timeago and timefmt read any text without undefined behaviour; a time
//   that parses is said in one of timeago's shapes, and timefmt's RFC 3339
//   layout writes a time that parses again and is written the same way;
// - truncate, join and the table functions, through a template, end with an
//   output or an error for any value of the input read as JSON.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/json.h"
#include "formats/output_funcs.h"
#include "formats/template.h"

namespace {

using zelvan::formats::OutputFunctions;
using zelvan::formats::Template;

[[noreturn]] void fail(const char* what, std::string_view got, std::string_view input) {
  std::fprintf(stderr, "%s: %.*s\ninput: %.*s\n", what, static_cast<int>(got.size()), got.data(),
               static_cast<int>(input.size()), input.data());
  std::abort();
}

std::chrono::system_clock::time_point fixedNow() {
  return std::chrono::sys_days(std::chrono::year(2024) / 3 / 10) + std::chrono::hours(12);
}

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// "less than a minute ago", "about 3 days from now", ...
bool timeAgoShape(std::string_view s) {
  std::string_view rest;
  if (endsWith(s, " ago")) {
    rest = s.substr(0, s.size() - 4);
  } else if (endsWith(s, " from now")) {
    rest = s.substr(0, s.size() - 9);
  } else {
    return false;
  }
  if (rest == "less than a minute") return true;
  if (rest.substr(0, 6) != "about ") return false;
  rest.remove_prefix(6);
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0 || rest[0] == '0') return false;
  rest.remove_prefix(digits);
  for (std::string_view unit : {" minute", " hour", " day", " month", " year"}) {
    if (rest == unit || (rest.size() == unit.size() + 1 && rest.substr(0, unit.size()) == unit && rest.back() == 's')) {
      return true;
    }
  }
  return false;
}

constexpr std::string_view kRfc3339 = "2006-01-02T15:04:05.999999999Z07:00";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (size > 4096) return 0;

  auto ago = zelvan::formats::timeAgo(input, fixedNow());
  if (ago.ok() && !timeAgoShape(*ago)) fail("timeago", *ago, input);
  auto written = zelvan::formats::formatTime(kRfc3339, input);
  if (written.ok() != ago.ok()) fail("timefmt and timeago read the time differently", "", input);
  if (written.ok()) {
    auto again = zelvan::formats::formatTime(kRfc3339, *written);
    if (!again.ok() || *again != *written) fail("timefmt does not read back", *written, input);
    auto agoAgain = zelvan::formats::timeAgo(*written, fixedNow());
    if (!agoAgain.ok() || *agoAgain != *ago) fail("timeago differs on the written time", *written, input);
  }
  // Any layout over a fixed time.
  (void)zelvan::formats::formatTime(input, "2024-02-29T23:59:59.123456789-09:30");

  auto value = zelvan::formats::parseJson(input, zelvan::formats::JsonNumbers::Float);
  if (value.ok()) {
    static const std::string_view kTemplate =
        R"({{truncate . "abcdef"}}|{{truncate 3 .}}|{{join "," .}}|{{range .}}{{tablerow . (json .)}}{{end}})"
        R"({{tablerow . "x"}}{{tablerender}}|{{timeago .}}|{{timefmt "2006" .}})";
    const OutputFunctions funcs(fixedNow, size_t{1} << 16);
    auto tmpl = Template::parse("fuzz", kTemplate, funcs.funcs());
    if (!tmpl.ok()) fail("the template does not parse", tmpl.error().message(), input);
    (void)tmpl->execute(*value, size_t{1} << 16);
    if (funcs.pendingTable().size() > (size_t{1} << 16)) fail("the table passed its limit", "", input);
  }
  return 0;
}

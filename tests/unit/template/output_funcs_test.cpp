// The functions output templates offer besides the engine's own.
#include "formats/output_funcs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "unit/template/render.h"

namespace zelvan::formats {
namespace {

using testing::Case;
using testing::runCases;

// 2024-03-10T12:00:00Z: a fixed "now" for timeago.
std::chrono::system_clock::time_point fixedNow() {
  return std::chrono::sys_days(std::chrono::year(2024) / 3 / 10) + std::chrono::hours(12);
}

FuncMap outputFuncs() { return OutputFunctions(fixedNow).funcs(); }

TEST(OutputFuncs, JsonJoinPluck) {
  runCases(
      {
          {R"({{json .}})", R"({"b":[1,2.5,"x<y"],"a":null,"c":{"d":true}})",
           R"({"a":null,"b":[1,2.5,"x\u003cy"],"c":{"d":true}})"},
          {R"({{json .s}}|{{json .n}}|{{json .missing}})", R"({"s":"a\"b\n","n":1e6})", R"("a\"b\n"|1000000|null)"},
          {R"({{join ", " .}})", R"(["a",1,2.5,true,null,[1],{"k":"v"}])", R"(a, 1, 2.5, true, , [1], {"k":"v"})"},
          {R"({{join "-" .none}}|{{join "-" .empty}})", R"({"empty":[]})", "|"},
          {R"({{.labels | pluck "name" | join ", "}})",
           R"({"labels":[{"name":"pii"},{"id":3},"skipped",{"name":"gdpr"}]})", "pii, , gdpr"},
          {R"({{len (pluck "id" .)}})", R"([{"id":1},{"id":2}])", "2"},
          // Wrong arguments name the function.
          {R"({{join "," .s}})", R"({"s":"x"})",
           R"(ERROR: template: t:1:2: executing "t" at <join "," .s>: error calling join: join: expected a list, got x)"},
          {R"({{pluck 1 .}})", R"([])",
           R"(ERROR: template: t:1:2: executing "t" at <pluck 1 .>: error calling pluck: pluck: expected a string, got 1)"},
          {R"({{json}})", R"(null)",
           R"(ERROR: template: t:1:2: executing "t" at <json>: error calling json: wrong number of args for json: want 1 got 0)"},
      },
      outputFuncs());
}

TEST(OutputFuncs, TruncateCountsCharacters) {
  runCases(
      {
          {R"({{truncate 5 .}})", R"("short")", "short"},
          {R"({{truncate 5 .}})", R"("longer")", "lo..."},
          {R"({{. | truncate 6}})", R"("éàüöîçx")", "éàü..."},  // characters, not bytes
          {R"({{truncate 3 .}}|{{truncate 0 .}})", R"("abcdef")", "abc|"},
          {R"({{truncate 4 .}})", R"(123456)", "1..."},
          {R"({{truncate -1 .}})", R"("x")",
           R"(ERROR: template: t:1:2: executing "t" at <truncate -1 .>: error calling truncate: truncate: expected a length of 0 or more, got -1)"},
          // Lengths beyond 64 bits cut nothing; what is no length is named
          // as the template prints it.
          {R"({{truncate 1e300 .s}}|{{truncate 9.2e18 .s}}|{{truncate 1e1 .s}})", R"({"s":"abc"})", "abc|abc|abc"},
          {R"({{truncate 2.5 .}})", R"("x")",
           R"(ERROR: template: t:1:2: executing "t" at <truncate 2.5 .>: error calling truncate: truncate: expected a whole length, got 2.5)"},
          {R"({{truncate -1e300 .}})", R"("x")",
           R"(ERROR: template: t:1:2: executing "t" at <truncate -1e300 .>: error calling truncate: truncate: expected a length of 0 or more, got -1e+300)"},
      },
      outputFuncs());
}

TEST(OutputFuncs, TableRowsAlignedInColumns) {
  runCases(
      {
          // Each column as wide as its widest cell plus two blanks; the last
          // column is not padded; widths count characters.
          {R"({{range .}}{{tablerow .name .kind .n}}{{end}}{{tablerender}})",
           R"([{"name":"pg-sales","kind":"postgres","n":12},{"name":"é","kind":"s3","n":3.5}])",
           "pg-sales  postgres  12\n"
           "é         s3        3.5\n"},
          // Rows never rendered are printed at the end by the caller (below);
          // a render empties the table.
          {R"({{tablerow "a" "b"}}{{tablerender}}{{tablerow "ccc"}}{{tablerender}})", "null", "a  b\nccc\n"},
          {R"({{tablerender}})", "null", ""},
      },
      outputFuncs());

  OutputFunctions set(fixedNow);
  EXPECT_EQ(testing::render(R"(head{{"\n"}}{{range .}}{{tablerow . "x"}}{{end}})", testing::json(R"(["ab","c"])"),
                            set.funcs()),
            "head\n");
  EXPECT_EQ(set.pendingTable(), "ab  x\nc   x\n");
}

TEST(OutputFuncs, TimeFormatsInTheTimesOwnOffset) {
  const char* t = R"("2024-02-09T19:05:03.25+02:00")";
  runCases(
      {
          {R"({{timefmt "2006-01-02 15:04:05" .}})", t, "2024-02-09 19:05:03"},
          {R"({{timefmt "Mon Jan _2 3:4:5 PM 06" .}})", t, "Fri Feb  9 7:5:3 PM 24"},
          {R"({{timefmt "Monday, January 2 03pm" .}})", t, "Friday, February 9 07pm"},
          {R"({{timefmt "15:04:05.000 .999 .9 MST Z07:00 -0700 -07" .}})", t,
           "19:05:03.250 .25 .2 +0200 +02:00 +0200 +02"},
          {R"({{timefmt "002 Z07:00 MST 05.999" .}})", R"("2024-12-31T23:59:59Z")", "366 Z UTC 59"},
          {R"({{timefmt "1/2/2006" .}})", R"("2023-10-05T00:00:00-07:30")", "10/5/2023"},
          {R"({{timefmt "2006" .}})", R"("2024-02-30T00:00:00Z")",
           R"(ERROR: template: t:1:2: executing "t" at <timefmt "2006" .>: error calling timefmt: cannot parse "2024-02-30T00:00:00Z" as an RFC 3339 time)"},
          {R"({{timefmt "2006" .}})", R"("2024-02-03")",
           R"(ERROR: template: t:1:2: executing "t" at <timefmt "2006" .>: error calling timefmt: cannot parse "2024-02-03" as an RFC 3339 time)"},
      },
      outputFuncs());
}

TEST(OutputFuncs, TimeAgoFromTheClockGiven) {
  runCases(
      {
          {R"({{timeago .}})", R"("2024-03-10T11:59:30Z")", "less than a minute ago"},
          {R"({{timeago .}})", R"("2024-03-10T11:59:00Z")", "about 1 minute ago"},
          {R"({{timeago .}})", R"("2024-03-10T13:00:00+02:00")", "about 1 hour ago"},  // 11:00 UTC
          {R"({{timeago .}})", R"("2024-03-10T00:00:00Z")", "about 12 hours ago"},
          {R"({{timeago .}})", R"("2024-03-07T12:00:00Z")", "about 3 days ago"},
          {R"({{timeago .}})", R"("2023-12-01T12:00:00Z")", "about 3 months ago"},
          {R"({{timeago .}})", R"("2021-01-01T00:00:00Z")", "about 3 years ago"},
          {R"({{timeago .}})", R"("2024-03-12T12:00:00Z")", "about 2 days from now"},
          {R"({{timeago .}})", R"("2024-03-10T12:00:10Z")", "less than a minute from now"},
          {R"({{timeago .}})", R"("2024-03-10T12:00:00.5Z")", "less than a minute from now"},
          // Beyond what 64 bits of nanoseconds hold (about 1678 to 2262).
          {R"({{timeago .}})", R"("1700-01-01T00:00:00Z")", "about 324 years ago"},
          {R"({{timeago .}})", R"("0001-01-01T00:00:00Z")", "about 2024 years ago"},  // an unset time
          {R"({{timeago .}})", R"("0000-01-01T00:00:00+23:59")", "about 2025 years ago"},
          {R"({{timeago .}})", R"("2262-04-12T00:00:00Z")", "about 238 years from now"},
          {R"({{timeago .}})", R"("9999-12-31T23:59:59.999999999-23:59")", "about 7981 years from now"},
      },
      outputFuncs());
}

// The rows of a table are output too: they count against the output limit
// as the table they make (cells, padding, line ends), whether or not the
// template renders it.
TEST(OutputFuncs, TableRowsCountAgainstTheOutputLimit) {
  const OutputFunctions limited(fixedNow, 40);
  // Three rows of "aaaa  b\n" (8 bytes) fit, and so would five...
  EXPECT_EQ(testing::render(R"({{range .}}{{tablerow "aaaa" "b"}}{{end}}{{tablerender}})", testing::json("[1,2,3,4,5]"),
                            limited.funcs()),
            "aaaa  b\naaaa  b\naaaa  b\naaaa  b\naaaa  b\n");
  // ...but a wider cell widens every row: the padding counts.
  const OutputFunctions wide(fixedNow, 40);
  EXPECT_THAT(testing::render(R"({{range .}}{{tablerow . "b"}}{{end}})",
                              testing::json(R"(["a","a","a","aaaaaaaaaaaaaa"])"), wide.funcs()),
              ::testing::EndsWith("error calling tablerow: output exceeds the limit of 40 bytes"));
  // A table that is never rendered is bounded the same way.
  const OutputFunctions pending(fixedNow, 1000);
  const std::string out = testing::render(R"({{range .}}{{tablerow (json $)}}{{end}})",
                                          testing::json(R"([1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,
                                                            21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,
                                                            39,40,41,42,43,44,45,46,47,48,49,50])"),
                                          pending.funcs());
  EXPECT_THAT(out, ::testing::EndsWith("error calling tablerow: output exceeds the limit of 1000 bytes"));
  // Within the limit, the size is exact: a table of exactly the limit fits.
  const OutputFunctions exact(fixedNow, 17);
  EXPECT_EQ(testing::render(R"({{tablerow "aaaa" "b"}}{{tablerow "a" "bb"}})", testing::json("null"), exact.funcs()),
            "");
  EXPECT_EQ(exact.pendingTable(), "aaaa  b\na     bb\n");
  const OutputFunctions over(fixedNow, 16);
  EXPECT_THAT(testing::render(R"({{tablerow "aaaa" "b"}}{{tablerow "a" "bb"}})", testing::json("null"), over.funcs()),
              ::testing::EndsWith("output exceeds the limit of 16 bytes"));
}

}  // namespace
}  // namespace zelvan::formats

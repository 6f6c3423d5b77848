// The functions that output templates offer besides the engine's own (request
// files keep theirs, EnvVar and ReadFile):
//
//   json VALUE            compact JSON of the value
//   join SEP LIST         the elements' texts joined by SEP
//   pluck FIELD LIST      the member FIELD of every object in LIST
//   tablerow CELLS...     adds a row to a table, prints nothing
//   tablerender           prints the table's rows in aligned columns
//   truncate N TEXT       TEXT cut to N characters, "..." marking the cut
//   timefmt LAYOUT TIME   an RFC 3339 time in a layout such as "2006-01-02 15:04"
//   timeago TIME          how long ago an RFC 3339 time was ("about 3 days ago")
//
// One set serves one execution: the table's rows live in it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "formats/template.h"

namespace zelvan::formats {

class OutputFunctions {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // The most output a template may make (the answer limit of the client).
  static constexpr uint64_t kDefaultOutputLimit = uint64_t{1} << 30;

  // `now` is asked by timeago. The table's rows count against
  // `outputLimit`: a tablerow that makes the pending table larger fails
  // with "output exceeds the limit of <limit>" (and drops the rows).
  explicit OutputFunctions(
      Clock now = [] { return std::chrono::system_clock::now(); }, uint64_t outputLimit = kDefaultOutputLimit);

  // The functions, bound to this set's table.
  [[nodiscard]] FuncMap funcs() const;
  // The rows added since the last tablerender, rendered ("" when none): a
  // template that never renders its table still prints it at the end.
  [[nodiscard]] std::string pendingTable() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The parts of functions above that tests and other callers use directly.
// A value's text as join and tablerow show it: strings as they are, numbers
// in their shortest form, true/false, null as "", containers as compact JSON.
Result<std::string> cellText(const Value& value);
// An RFC 3339 time ("2024-05-01T10:00:00Z", "...T10:00:00.5+02:00") written
// in a layout made of the parts of the reference time Mon Jan 2 15:04:05 MST
// 2006, in the time's own offset.
Result<std::string> formatTime(std::string_view layout, std::string_view rfc3339);
// "less than a minute ago", "about 1 hour ago", "about 3 days ago", ...
// up to years, for any year from 0000 to 9999; a time in the future reads
// "about 3 days from now" / "less than a minute from now".
Result<std::string> timeAgo(std::string_view rfc3339, std::chrono::system_clock::time_point now);

}  // namespace zelvan::formats

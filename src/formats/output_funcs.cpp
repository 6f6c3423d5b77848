/*
 * Implements the output-template functions and their helpers. Values become text through cellText.
 * tablerow adds rows to a State held through a shared_ptr by the set and by every closure funcs()
 * returns, and tablerender or pendingTable renders those rows with renderTable. State keeps a
 * running count of the rendered size, so tablerow can check the byte limit without rendering.
 * timefmt and timeago both go through parseTime, which turns RFC 3339 text into a UTC instant, a
 * nanosecond fraction and the written offset. formatTime then fills a reference-time layout from
 * the local fields.
 */
#include "formats/output_funcs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "formats/json.h"
#include "formats/numbers.h"

namespace zelvan::formats {

namespace {

using Args = std::vector<Value>;

// Every fixed-arity function checks its argument count first: join with three args fails with
// "wrong number of args for join: want 2 got 3".
Status wantArgs(std::string_view fn, const Args& args, size_t n) {
  if (args.size() == n) return Ok();
  return Error::msg("wrong number of args for " + std::string(fn) + ": want " + std::to_string(n) + " got " +
                    std::to_string(args.size()));
}

Result<std::string_view> stringArg(std::string_view fn, const Value& v) {
  if (!v.isString()) return Error::msg(std::string(fn) + ": expected a string, got " + defaultText(v));
  return v.asString();
}

// A null result means an empty list, so callers must test for it: join then gives "" and pluck
// gives [].
Result<const Array*> listArg(std::string_view fn, const Value& v) {
  if (v.isArray()) return &v.asArray();
  if (v.isNull()) return static_cast<const Array*>(nullptr);  // a missing list is an empty one
  return Error::msg(std::string(fn) + ": expected a list, got " + defaultText(v));
}

// Characters of UTF-8 text: bytes that do not continue a sequence.
size_t width(std::string_view text) {
  // "né" is three bytes but two characters, because the second byte of é is a continuation byte.
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The first n characters of UTF-8 text.
std::string_view firstChars(std::string_view text, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Stops at the first byte of character n+1, so the nth character keeps its continuation bytes.
    // n of 0 gives "", and n at or beyond the width gives the whole text.
    if (seen == n) return text.substr(0, i);
    ++seen;
  }
  return text;
}

std::string renderTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    // Rows may have different lengths. A column's width is the widest cell of the rows that reach
    // it.
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], width(row[i]));
  }
  std::string out;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      out += row[i];
      // Every cell except a row's last is padded to its column's width plus two blanks, so no line
      // ends in spaces. Rows [ab, c] and [xyz, d] give "ab   c" and "xyz  d".
      if (i + 1 < row.size()) out.append(widths[i] - width(row[i]) + 2, ' ');
    }
    out += '\n';
  }
  return out;
}

// ---- Times ----

struct Time {
  std::chrono::sys_seconds utc;  // the instant, whole seconds
  int64_t nanos = 0;             // and the fraction
  int offset = 0;                // seconds east of UTC, as written
};

bool digits(std::string_view s, size_t at, size_t n, int& out) {
  // Returns false on text that is too short or on a non-digit. Callers ask for at most four
  // digits, so out fits an int.
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

Result<Time> parseTime(std::string_view text) {
  auto bad = [&] { return Error::msg("cannot parse \"" + std::string(text) + "\" as an RFC 3339 time"); };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // Matches the fixed prefix "YYYY-MM-DDTHH:MM:SS", where T may also be t or a blank. The size
  // test after the year makes the fixed indices up to 18 readable.
  if (!digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
      !digits(text, 8, 2, d) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(text, 11, 2, h) ||
      text[13] != ':' || !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s)) {
    return bad();
  }
  const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                         std::chrono::day(static_cast<unsigned>(d))};
  // year_month_day::ok rejects dates such as February 30. A leap second 60 is rejected with the
  // other out-of-range fields.
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return bad();
  Time t;
  size_t i = 19;
  if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
    size_t n = 0;
    // The first fraction digit is worth 10^8 ns. After nine digits scale reaches 0, so later
    // digits are read but add nothing: ".1234567891" gives 123456789 ns.
    int64_t scale = 100000000;
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++n) {
      t.nanos += (text[i] - '0') * scale;
      scale /= 10;
    }
    // A '.' with no digits after it is rejected.
    if (n == 0) return bad();
  }
  if (i < text.size() && (text[i] == 'Z' || text[i] == 'z')) {
    ++i;
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    int oh = 0, om = 0;
    // The offset must be written as ±HH:MM, with hours up to 23.
    if (!digits(text, i + 1, 2, oh) || i + 3 >= text.size() || text[i + 3] != ':' || !digits(text, i + 4, 2, om) ||
        oh > 23 || om > 59) {
      return bad();
    }
    t.offset = (text[i] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    i += 6;
  } else {
    return bad();
  }
  // Any text after the zone is rejected.
  if (i != text.size()) return bad();
  const auto local =
      std::chrono::sys_days(date) + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(s);
  // "10:00:00+02:00" becomes 08:00:00 UTC. The offset is kept so the time can be printed as
  // written.
  t.utc = local - std::chrono::seconds(t.offset);
  return t;
}

constexpr std::array<std::string_view, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};
constexpr std::array<std::string_view, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};

std::string pad(int64_t v, size_t width, char fill = '0') {
  // Width counts digits only, and a negative value gets its sign in front: pad(-5, 3) gives
  // "-005".
  std::string s = std::to_string(v < 0 ? -v : v);
  if (s.size() < width) s.insert(0, width - s.size(), fill);
  return v < 0 ? "-" + s : s;
}

std::string zone(int offset, bool z, bool colon, bool hoursOnly, bool seconds) {
  // The z flag writes "Z" at offset 0. Otherwise an offset of -19800 gives "-05", "-0530",
  // "-05:30" or "-05:30:00", depending on the flags.
  if (z && offset == 0) return "Z";
  const int abs = offset < 0 ? -offset : offset;
  std::string out(1, offset < 0 ? '-' : '+');
  out += pad(abs / 3600, 2);
  if (hoursOnly) return out;
  if (colon) out += ':';
  out += pad(abs / 60 % 60, 2);
  if (seconds) {
    if (colon) out += ':';
    out += pad(abs % 60, 2);
  }
  return out;
}

}  // namespace

Result<std::string> formatTime(std::string_view layout, std::string_view rfc3339) {
  ZTRY(Time t, parseTime(rfc3339));
  // Every field below is local to the written offset, not UTC.
  const auto local = t.utc + std::chrono::seconds(t.offset);
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{local - day};
  const int year = static_cast<int>(date.year());
  const auto month = static_cast<unsigned>(date.month());
  const auto mday = static_cast<unsigned>(date.day());
  const auto hour = clock.hours().count();
  const auto minute = clock.minutes().count();
  const auto second = clock.seconds().count();
  // c_encoding gives 0 for Sunday, which matches the order of kDays.
  const auto weekday = std::chrono::weekday(day).c_encoding();
  // The day of the year is 1-based: January 1 gives 1.
  const auto yday = (day - std::chrono::sys_days(date.year() / 1 / 1)).count() + 1;
  // 0 and 12 both read 12: 00:30 is 12 AM, and 13:00 is 1 PM.
  const int64_t hour12 = hour % 12 == 0 ? 12 : hour % 12;

  std::string out;
  const std::string_view l = layout;
  size_t i = 0;
  // substr shortens at the end of the layout, so a word longer than what remains simply does not
  // match.
  auto at = [&](std::string_view word) { return l.substr(i, word.size()) == word; };
  while (i < l.size()) {
    // Longest parts first where one begins another.
    if (at("January")) {
      out += kMonths[month - 1], i += 7;
    } else if (at("Jan")) {
      out += kMonths[month - 1].substr(0, 3), i += 3;
    } else if (at("Monday")) {
      out += kDays[weekday], i += 6;
    } else if (at("Mon")) {
      out += kDays[weekday].substr(0, 3), i += 3;
    } else if (at("MST")) {
      // Offset 0 writes "UTC". Any other offset is written as a number, "+0530" style, in place of
      // a zone name.
      out += t.offset == 0 ? "UTC" : zone(t.offset, false, false, false, false), i += 3;
    } else if (at("2006")) {
      out += pad(year, 4), i += 4;
    } else if (at("002")) {
      // The day of the year. "002" must be tested before "02", or its first "0" would be copied
      // literally and "02" read as the day of the month.
      out += pad(yday, 3), i += 3;
    } else if (at("__2")) {
      out += pad(yday, 3, ' '), i += 3;
    } else if (at("01")) {
      out += pad(month, 2), i += 2;
    } else if (at("02")) {
      out += pad(mday, 2), i += 2;
    } else if (at("03")) {
      out += pad(hour12, 2), i += 2;
    } else if (at("04")) {
      out += pad(minute, 2), i += 2;
    } else if (at("05")) {
      out += pad(second, 2), i += 2;
    } else if (at("06")) {
      out += pad(year % 100, 2), i += 2;
    } else if (at("15")) {
      out += pad(hour, 2), i += 2;
    } else if (at("_2")) {
      out += pad(mday, 2, ' '), i += 2;
    } else if (at("PM") || at("pm")) {
      const bool pm = hour >= 12;
      out += l[i] == 'P' ? (pm ? "PM" : "AM") : (pm ? "pm" : "am"), i += 2;
    } else if (at("Z07:00:00") || at("-07:00:00")) {
      // Longer zone forms are tested first, since "-07:00" begins "-07:00:00". A leading Z writes
      // "Z" for UTC; a leading - always writes the numeric offset.
      out += zone(t.offset, l[i] == 'Z', true, false, true), i += 9;
    } else if (at("Z070000") || at("-070000")) {
      out += zone(t.offset, l[i] == 'Z', false, false, true), i += 7;
    } else if (at("Z07:00") || at("-07:00")) {
      out += zone(t.offset, l[i] == 'Z', true, false, false), i += 6;
    } else if (at("Z0700") || at("-0700")) {
      out += zone(t.offset, l[i] == 'Z', false, false, false), i += 5;
    } else if (at("Z07") || at("-07")) {
      out += zone(t.offset, l[i] == 'Z', false, true, false), i += 3;
    } else if ((l[i] == '.' || l[i] == ',') && i + 1 < l.size() && (l[i + 1] == '0' || l[i + 1] == '9')) {
      // A fraction of a second: ".000" always that many digits, ".999"
      // without trailing zeros (nothing when it is whole).
      size_t n = 1;
      while (i + n < l.size() && l[i + n] == l[i + 1]) ++n;
      // A run of zeros or nines followed by another digit is no fraction, so the '.' or ',' is
      // copied and scanning goes on.
      if (i + n < l.size() && l[i + n] >= '0' && l[i + n] <= '9') {
        out += l[i++];
        continue;
      }
      // With 500000000 ns, ".000" gives ".500" and ".999" gives ".5". A whole second under ".999"
      // writes nothing, separator included.
      std::string frac = pad(t.nanos, 9).substr(0, std::min<size_t>(n - 1, 9));
      if (l[i + 1] == '9') {
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
      }
      if (!frac.empty()) out += l[i] + frac;
      i += n;
    } else if (l[i] == '1') {
      // These single digits match only after the two-digit and longer forms have failed. Unpadded,
      // "1/2" gives "1/2" for January 2.
      out += std::to_string(month), ++i;
    } else if (l[i] == '2') {
      out += std::to_string(mday), ++i;
    } else if (l[i] == '3') {
      out += std::to_string(hour12), ++i;
    } else if (l[i] == '4') {
      out += std::to_string(minute), ++i;
    } else if (l[i] == '5') {
      out += std::to_string(second), ++i;
    } else {
      out += l[i++];
    }
  }
  return out;
}

Result<std::string> timeAgo(std::string_view rfc3339, std::chrono::system_clock::time_point now) {
  ZTRY(Time t, parseTime(rfc3339));
  // In whole seconds and their fraction apart: years 0000 to 9999 lie far
  // beyond what 64 bits of nanoseconds hold (about 1678 to 2262).
  const auto nowSeconds = std::chrono::floor<std::chrono::seconds>(now);
  const int64_t nowNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - nowSeconds).count();
  // Seconds and nanoseconds are subtracted separately, so the result stays within 64 bits for any
  // year the parser accepts.
  const int64_t whole = nowSeconds.time_since_epoch().count() - t.utc.time_since_epoch().count();
  const int64_t fraction = nowNanos - t.nanos;  // within one second either way
  const bool future = whole < 0 || (whole == 0 && fraction < 0);
  // How far apart, in whole seconds (rounded down).
  const int64_t seconds = future ? -whole - (fraction > 0 ? 1 : 0) : whole - (fraction < 0 ? 1 : 0);
  if (seconds < 60) return std::string(future ? "less than a minute from now" : "less than a minute ago");
  constexpr int64_t kHour = 3600, kDay = 24 * kHour;
  int64_t amount = 0;
  std::string unit;
  if (seconds < kHour) {
    amount = seconds / 60, unit = "minute";
  } else if (seconds < kDay) {
    amount = seconds / kHour, unit = "hour";
  } else if (seconds < 30 * kDay) {
    amount = seconds / kDay, unit = "day";
  } else if (seconds < 365 * kDay) {
    // A month counts as 30 days and a year as 365 days, so 45 days gives "about 1 month ago".
    amount = seconds / (30 * kDay), unit = "month";
  } else {
    amount = seconds / (365 * kDay), unit = "year";
  }
  // Only an amount of 1 is singular: "about 1 hour", but "about 2 hours".
  std::string span = std::to_string(amount) + " " + unit + (amount == 1 ? "" : "s");
  return "about " + span + (future ? " from now" : " ago");
}

Result<std::string> cellText(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      return std::string();
    case Value::Kind::String:
      return std::string(value.asString());
    case Value::Kind::Array:
    case Value::Kind::Object:
      return encodeJson(value);
    default:
      // Numbers and booleans use defaultText.
      return defaultText(value);
  }
}

struct OutputFunctions::State {
  Clock now;
  uint64_t limit = 0;
  std::vector<std::vector<std::string>> rows;
  // What renderTable(rows) makes, in bytes, kept as rows are added: the
  // cells' bytes, less the characters of the cells that are padded, plus
  // their columns' widths and two blanks each, plus a line feed a row.
  std::vector<size_t> widths;
  std::vector<uint64_t> padded;  // how many rows pad a cell of the column
  uint64_t cellBytes = 0;
  uint64_t paddedChars = 0;

  // Rows [ab, c] and [xyz, d] give cellBytes 7, paddedChars 5, two rows and padded[0] = 2 at width
  // 3: 7 - 5 + 2 + 2 * 5 = 14, the two lines of seven bytes that renderTable makes.
  [[nodiscard]] uint64_t renderedSize() const {
    uint64_t size = cellBytes - paddedChars + rows.size();
    for (size_t i = 0; i < widths.size(); ++i) size += padded[i] * (widths[i] + 2);
    return size;
  }
  void add(std::vector<std::string> row) {
    if (widths.size() < row.size()) {
      widths.resize(row.size(), 0);
      padded.resize(row.size(), 0);
    }
    for (size_t i = 0; i < row.size(); ++i) {
      const size_t w = width(row[i]);
      widths[i] = std::max(widths[i], w);
      cellBytes += row[i].size();
      // A row's last cell is never padded, so it adds only its bytes.
      if (i + 1 < row.size()) {
        ++padded[i];
        paddedChars += w;
      }
    }
    rows.push_back(std::move(row));
  }
  // now and limit are kept; only the pending table is dropped.
  void clear() {
    rows.clear();
    widths.clear();
    padded.clear();
    cellBytes = 0;
    paddedChars = 0;
  }
};

OutputFunctions::OutputFunctions(Clock now, uint64_t outputLimit) : state_(std::make_shared<State>()) {
  state_->now = std::move(now);
  state_->limit = outputLimit;
}

std::string OutputFunctions::pendingTable() const { return renderTable(state_->rows); }

FuncMap OutputFunctions::funcs() const {
  // Each closure holds its own copy of the pointer, so the functions and pendingTable share one
  // table even after this object is gone.
  const std::shared_ptr<State> state = state_;
  FuncMap m;
  m["json"] = [](const Args& a) -> Result<Value> {
    ZCHECK(wantArgs("json", a, 1));
    ZTRY(std::string text, encodeJson(a[0]));
    return Value(text);
  };
  m["join"] = [](const Args& a) -> Result<Value> {
    ZCHECK(wantArgs("join", a, 2));
    ZTRY(std::string_view sep, stringArg("join", a[0]));
    ZTRY(const Array* list, listArg("join", a[1]));
    std::string out;
    if (list == nullptr) return Value(out);
    for (size_t i = 0; i < list->size(); ++i) {
      if (i) out += sep;
      ZTRY(std::string text, cellText((*list)[i]));
      out += text;
    }
    return Value(out);
  };
  m["pluck"] = [](const Args& a) -> Result<Value> {
    ZCHECK(wantArgs("pluck", a, 2));
    ZTRY(std::string_view field, stringArg("pluck", a[0]));
    ZTRY(const Array* list, listArg("pluck", a[1]));
    Array out;
    if (list == nullptr) return Value(std::move(out));
    for (const Value& item : *list) {
      if (!item.isObject()) continue;
      const Value* member = item.asObject().find(field);
      out.push_back(member != nullptr ? *member : Value());
    }
    return Value(std::move(out));
  };
  // tablerow takes any number of cells. With none it adds an empty row, which renders as a bare
  // line feed.
  m["tablerow"] = [state](const Args& a) -> Result<Value> {
    std::vector<std::string> row;
    row.reserve(a.size());
    for (const Value& v : a) {
      ZTRY(std::string text, cellText(v));
      row.push_back(std::move(text));
    }
    state->add(std::move(row));
    // The table is output too: the rows count against the output's limit.
    if (state->renderedSize() > state->limit) {
      // Every pending row is dropped, not just the one that went over the limit.
      state->clear();
      return Error::msg("output exceeds the limit of " + byteSize(state->limit));
    }
    return Value("");
  };
  m["tablerender"] = [state](const Args& a) -> Result<Value> {
    ZCHECK(wantArgs("tablerender", a, 0));
    std::string out = renderTable(state->rows);
    // Rendering empties the table, so a second tablerender prints only rows added since.
    state->clear();
    return Value(out);
  };
  m["truncate"] = [](const Args& a) -> Result<Value> {
    ZCHECK(wantArgs("truncate", a, 2));
    const Value& n = a[0];
    // A whole number beyond 64 bits (1e300, or 2^64 - 1 from the data) is
    // longer than any text: nothing is cut.
    int64_t max = -1;
    // A string, a boolean or a null leaves max at -1 and fails below.
    if (n.isInt()) max = n.asInt();
    if (n.isUint()) max = static_cast<int64_t>(std::min<uint64_t>(n.asUint(), INT64_MAX));
    if (n.isFloat()) {
      const double f = n.asFloat();
      if (std::isfinite(f) && std::floor(f) != f) {
        return Error::msg("truncate: expected a whole length, got " + defaultText(n));
      }
      // 2^63 and above, +Inf included, is longer than any text. NaN and negative values leave max
      // at -1 and fail below.
      if (f >= 0x1p63) max = INT64_MAX;  // +Inf too
      if (f >= 0 && f < 0x1p63) max = static_cast<int64_t>(f);
    }
    if (max < 0) return Error::msg("truncate: expected a length of 0 or more, got " + defaultText(n));
    ZTRY(std::string text, cellText(a[1]));
    const auto limit = static_cast<size_t>(max);
    if (width(text) <= limit) return Value(text);
    // With N 8, "hello world" gives "hello...", eight characters. At N of 3 or less there is no
    // room for "...": N 2 gives "he".
    if (limit <= 3) return Value(firstChars(text, limit));
    return Value(std::string(firstChars(text, limit - 3)) + "...");
  };
  m["timefmt"] = [](const Args& a) -> Result<Value> {
    ZCHECK(wantArgs("timefmt", a, 2));
    ZTRY(std::string_view layout, stringArg("timefmt", a[0]));
    ZTRY(std::string_view time, stringArg("timefmt", a[1]));
    ZTRY(std::string text, formatTime(layout, time));
    return Value(text);
  };
  m["timeago"] = [state](const Args& a) -> Result<Value> {
    ZCHECK(wantArgs("timeago", a, 1));
    ZTRY(std::string_view time, stringArg("timeago", a[0]));
    // The time is measured against the clock given at construction, so tests can fix "now".
    ZTRY(std::string text, timeAgo(time, state->now()));
    return Value(text);
  };
  return m;
}

}  // namespace zelvan::formats

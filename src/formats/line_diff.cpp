/*
 * Computes line diffs and applies them. editScript trims the common head and tail, fills a
 * longest-common-subsequence table over the middle lines and walks it into Same, Removed and Added
 * entries. unifiedDiff groups that script into hunks with three lines of context and writes their
 * "@@" headers through range. patchLines goes the other way: it reads each header with readRange,
 * copies the untouched lines of `from` up to the hunk, checks every context and removed line
 * against the text, and after the last hunk copies what is left. splitLines serves both sides, so
 * diff lines and text lines compare as views without their line feeds.
 */
#include "formats/line_diff.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/strings.h"

namespace zelvan::formats {

namespace {

// One script entry: Same advances the line numbers of both sides, Removed only a's, Added only
// b's.
enum class Op { Same, Removed, Added };

// The edit script from a to b: the longest common subsequence of the lines
// between the common head and tail; beyond a size that would take too long,
// the middle is shown removed and added whole.
std::vector<std::pair<Op, std::string_view>> editScript(const std::vector<std::string_view>& a,
                                                        const std::vector<std::string_view>& b) {
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  size_t tail = 0;
  // The tail is bounded by what the head left on each side, so no line is counted twice: for a = b
  // = [x, x] the head takes both lines and the tail stays 0.
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
    ++tail;
  }
  std::vector<std::pair<Op, std::string_view>> out;
  for (size_t i = 0; i < head; ++i) out.emplace_back(Op::Same, a[i]);
  // The middle that differs: a = [p, q, r] against b = [p, s, r] gives head 1, tail 1, n = m = 1.
  const size_t n = a.size() - head - tail;
  const size_t m = b.size() - head - tail;
  // 4,194,304 cells of 4 bytes each. A 2000 by 2000 middle (4,000,000 cells) still gets the table;
  // 2100 by 2100 (4,410,000) is written whole by the else branch.
  constexpr size_t kMaxCells = size_t{1} << 22;
  // When n or m is zero the middle is only removals or only additions, and the else branch writes
  // them without a table.
  if (n > 0 && m > 0 && n * m <= kMaxCells) {
    // lcs[i][j]: of a[head+i..] and b[head+j..].
    std::vector<uint32_t> lcs((n + 1) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) -> uint32_t& { return lcs[i * (m + 1) + j]; };
    // The table is filled from the end. Row n and column m stay 0, the LCS of an empty suffix, and
    // each cell reads only cells below it and to its right.
    for (size_t i = n; i-- > 0;) {
      for (size_t j = m; j-- > 0;) {
        at(i, j) = a[head + i] == b[head + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
      }
    }
    // The walk back from (0, 0) takes a matching pair whenever it can, and otherwise steps toward
    // the larger LCS value.
    size_t i = 0;
    size_t j = 0;
    while (i < n || j < m) {
      if (i < n && j < m && a[head + i] == b[head + j]) {
        out.emplace_back(Op::Same, a[head + i]);
        ++i;
        ++j;
      } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
        out.emplace_back(Op::Removed, a[head + i++]);
      } else {
        out.emplace_back(Op::Added, b[head + j++]);
      }
    }
  } else {
    for (size_t i = 0; i < n; ++i) out.emplace_back(Op::Removed, a[head + i]);
    for (size_t j = 0; j < m; ++j) out.emplace_back(Op::Added, b[head + j]);
  }
  for (size_t i = a.size() - tail; i < a.size(); ++i) out.emplace_back(Op::Same, a[i]);
  return out;
}

// When colour and reset are empty, only the text and a line feed are written.
void colourLine(std::string& out, std::string_view colour, std::string_view reset, std::string_view text) {
  out += colour;
  out += text;
  out += reset;
  out += '\n';
}

// "-l,s" in a hunk header: an empty range names the line before it.
std::string range(size_t start, size_t length) {
  // Five lines precede an empty range at start 5, which gives "5,0". One line at index 5 gives
  // "6", and three lines give "6,3".
  if (length == 0) return std::to_string(start) + ",0";
  if (length == 1) return std::to_string(start + 1);
  return std::to_string(start + 1) + "," + std::to_string(length);
}

// Reads "l" or "l,s" of a hunk header; false when it is neither.
bool readRange(std::string_view& text, size_t& start, size_t& length) {
  // At most 18 digits are read, so the value stays far below 2^64. Any further digits stay in text
  // and fail the caller's check of what follows.
  auto number = [&text](size_t& out) {
    size_t digits = 0;
    out = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 18) {
      out = out * 10 + static_cast<size_t>(text[digits] - '0');
      ++digits;
    }
    text.remove_prefix(digits);
    return digits > 0;
  };
  if (!number(start)) return false;
  // Without ",s" the range is one line, which matches how range writes a single line.
  length = 1;
  if (!text.empty() && text.front() == ',') {
    text.remove_prefix(1);
    if (!number(length)) return false;
  }
  return true;
}

}  // namespace

// A trailing "\n" adds no empty line: "a\nb\n" and "a\nb" both give [a, b], while "a\n\n" gives
// [a, ""]. An empty text gives no lines.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      out.push_back(text);
      break;
    }
    out.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string unifiedDiff(std::string_view from, std::string_view to, std::string_view fromName, std::string_view toName,
                        const DiffColours& colours) {
  const std::vector<std::string_view> a = splitLines(from);
  const std::vector<std::string_view> b = splitLines(to);
  const auto script = editScript(a, b);
  constexpr size_t kContext = 3;
  std::string out;
  // k is the first script entry not yet counted into aLine and bLine. Only advance moves it
  // forward, so hunks are taken strictly in order.
  size_t k = 0;
  // Line numbers on each side of the script's entry k.
  size_t aLine = 0;
  size_t bLine = 0;
  auto advance = [&](size_t upTo) {
    for (; k < upTo; ++k) {
      if (script[k].first != Op::Added) ++aLine;
      if (script[k].first != Op::Removed) ++bLine;
    }
  };
  while (k < script.size()) {
    // The next change, and the hunk around it: changes closer than twice the
    // context share one.
    size_t first = k;
    while (first < script.size() && script[first].first == Op::Same) ++first;
    // Only Same entries remain, so nothing more is printed. Texts with equal lines give "" with no
    // headers.
    if (first == script.size()) break;
    // A hunk starts three entries before its first change, but never before k, so it never repeats
    // lines the previous hunk printed. A change at entry 1 starts the hunk at 0.
    const size_t start = std::max(k, first >= kContext ? first - kContext : 0);
    size_t end = first;
    size_t same = 0;
    for (size_t i = first; i < script.size(); ++i) {
      if (script[i].first == Op::Same) {
        // The seventh Same line in a row ends the search. A gap of six lines joins two changes
        // into one hunk (three trailing plus three leading context lines); a gap of seven splits
        // them.
        if (++same > 2 * kContext) break;
      } else {
        same = 0;
        end = i + 1;
      }
    }
    const size_t stop = std::min(script.size(), end + kContext);
    // After this, aLine and bLine count the lines before start on each side, which is the 0-based
    // index that range turns 1-based.
    advance(start);
    size_t aLen = 0;
    size_t bLen = 0;
    for (size_t i = start; i < stop; ++i) {
      if (script[i].first != Op::Added) ++aLen;
      if (script[i].first != Op::Removed) ++bLen;
    }
    // The file headers are written only before the first hunk, because the header line itself
    // makes out non-empty.
    if (out.empty()) {
      colourLine(out, colours.header, colours.reset, "--- " + std::string(fromName));
      colourLine(out, colours.header, colours.reset, "+++ " + std::string(toName));
    }
    colourLine(out, colours.hunk, colours.reset, "@@ -" + range(aLine, aLen) + " +" + range(bLine, bLen) + " @@");
    for (size_t i = start; i < stop; ++i) {
      switch (script[i].first) {
        case Op::Same:
          // Context lines are never coloured.
          out += ' ';
          out += script[i].second;
          out += '\n';
          break;
        case Op::Removed:
          colourLine(out, colours.removed, colours.reset, "-" + std::string(script[i].second));
          break;
        case Op::Added:
          colourLine(out, colours.added, colours.reset, "+" + std::string(script[i].second));
          break;
      }
    }
    advance(stop);
  }
  return out;
}

Result<std::string> patchLines(std::string_view from, std::string_view diff) {
  const std::vector<std::string_view> a = splitLines(from);
  std::vector<std::string_view> d = splitLines(diff);
  size_t at = 0;
  // The "---"/"+++" pair is optional, and the names in it are not checked.
  if (d.size() >= 2 && startsWith(d[0], "--- ") && startsWith(d[1], "+++ ")) at = 2;
  std::string out;
  size_t pos = 0;  // the next line of `from` not yet copied
  auto fail = [](size_t line, std::string_view what) {
    return Error::msg("line " + std::to_string(line + 1) + " of the diff: " + std::string(what));
  };
  while (at < d.size()) {
    std::string_view header = d[at];
    size_t aStart = 0;
    size_t aLen = 0;
    size_t bStart = 0;
    size_t bLen = 0;
    // The header must be exactly "@@ -l[,s] +l[,s] @@", with nothing after the closing "@@".
    if (!startsWith(header, "@@ -")) return fail(at, "not a hunk header");
    header.remove_prefix(4);
    if (!readRange(header, aStart, aLen) || !startsWith(header, " +")) return fail(at, "not a hunk header");
    header.remove_prefix(2);
    if (!readRange(header, bStart, bLen) || header != " @@") return fail(at, "not a hunk header");
    // An empty range names the line before it.
    const size_t begin = aLen == 0 ? aStart : aStart - 1;
    if ((aLen > 0 && aStart == 0) || begin < pos || begin > a.size()) return fail(at, "a hunk out of place");
    for (; pos < begin; ++pos) {
      out += a[pos];
      out += '\n';
    }
    ++at;
    // The hunk ends when both header counts are used up. Lines beyond that are read as the next
    // hunk's header.
    while (aLen > 0 || bLen > 0) {
      // Even an empty text line is written as " " in a diff, so an empty diff line has no sign to
      // read.
      if (at == d.size() || d[at].empty()) return fail(at, "a hunk cut short");
      const char sign = d[at].front();
      const std::string_view text = d[at].substr(1);
      if (sign == ' ' || sign == '-') {
        // A context line uses up one line on each side, so it needs both counts left.
        if (aLen == 0 || (sign == ' ' && bLen == 0)) return fail(at, "a hunk longer than its header says");
        // Each context or removed line must equal the text at pos, or the patch fails.
        if (pos == a.size() || a[pos] != text) return fail(at, "a line that the text does not hold");
        ++pos;
        --aLen;
        if (sign == ' ') {
          out += text;
          out += '\n';
          --bLen;
        }
      } else if (sign == '+') {
        if (bLen == 0) return fail(at, "a hunk longer than its header says");
        out += text;
        out += '\n';
        --bLen;
      } else {
        return fail(at, "a line that is not part of a hunk");
      }
      ++at;
    }
  }
  // The lines after the last hunk are copied. Every line ends in "\n", even if from's last line
  // had none.
  for (; pos < a.size(); ++pos) {
    out += a[pos];
    out += '\n';
  }
  return out;
}

}  // namespace zelvan::formats

// Line diffs of two texts: the unified form ("--- a", "+++ b", hunks with
// three lines of context), and applying such a diff to the text it was made
// from. A text is split at each "\n"; a last line without one counts as a
// line, and the diff always ends its lines with "\n".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zelvan::formats {

// The codes written before a line of each sort and after it (`reset`); all
// empty (the default) writes plain text.
struct DiffColours {
  std::string_view header;   // "--- " and "+++ " lines
  std::string_view hunk;     // "@@ ... @@" lines
  std::string_view removed;  // "-" lines
  std::string_view added;    // "+" lines
  std::string_view reset;
};

// The lines of a text, without their "\n".
std::vector<std::string_view> splitLines(std::string_view text);

// A unified diff of `from` against `to`; empty when their lines are equal.
std::string unifiedDiff(std::string_view from, std::string_view to, std::string_view fromName, std::string_view toName,
                        const DiffColours& colours = {});

// `from` changed as a plain unified diff of it says (hunks in order, each
// line "\n"-ended); an error when a hunk does not fit the text.
Result<std::string> patchLines(std::string_view from, std::string_view diff);

}  // namespace zelvan::formats

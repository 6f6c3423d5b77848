// Reading a JSON object one member at a time: the members of its text are
// found without decoding them, so that a large object (a clone answer) can
// be decoded and handled member by member in little more memory than its
// text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zelvan::formats {

// One member of an object: its decoded name and its value's JSON text.
struct JsonMember {
  std::string name;
  std::string_view value;
};

// Splits the text of an object, or of null (no members), into its members in
// the order written, each value left as text. False when the text is not laid
// out as an object of members; the decoder then tells what is wrong in its
// own words. The values themselves are not checked here (checkJson,
// checkJsonNumbers).
bool splitJsonMembers(std::string_view text, std::vector<JsonMember>& members);

// Checks the numbers of a valid JSON text as the decoder converts them: one
// beyond the range of a double fails with the decoder's error, "json: cannot
// unmarshal number 1e400 into value of type float64" (the first such number).
Status checkJsonNumbers(std::string_view text);

}  // namespace zelvan::formats

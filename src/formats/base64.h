// Base64 in the standard alphabet ("+", "/") with "=" padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvan::formats {

std::string base64Encode(std::string_view data);

enum class Base64Padding {
  Required,  // whole groups of four, at most two "=" at the very end
  Lenient,   // "=" may end the text anywhere; bits of an unfinished group are dropped
};

// Decodes base64, ignoring blanks, tabs and line breaks anywhere; nullopt for
// a character outside the alphabet, anything after "=", or (Required) a
// malformed end.
std::optional<std::string> base64Decode(std::string_view text, Base64Padding padding);

}  // namespace zelvan::formats

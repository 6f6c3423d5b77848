// Small text helpers shared by every layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelvan {

// Double-quoted, escaped text as %q prints it: printable characters as they
// are; \a \b \f \n \r \t \v \\ \" escaped; other control characters as \xNN
// (below 0x80) or \uNNNN; invalid UTF-8 bytes as \xNN.
std::string quote(std::string_view s);

// Whether s is valid UTF-8.
bool validUtf8(std::string_view s);

std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string_view trimSpace(std::string_view s);
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

}  // namespace zelvan

// JSON settings: one object; written with two-space indentation. The
// decoder's errors are reworded with a line and column and without the
// character it found, which may belong to a secret.
#include <charconv>

#include "base/strings.h"
#include "config/codecs.h"
#include "formats/json.h"
#include "formats/json_typed.h"

namespace zelvan::config {

namespace {

Error reworded(std::string_view text, std::string_view message) {
  if (message == "unexpected end of JSON input") {
    const auto [line, column] = positionOf(text, text.size());
    return positionError(line, column, "unexpected end of input");
  }
  if (const auto number = formats::numberOfRangeError(message)) {
    // A number beyond the double range: its place.
    const size_t at = text.find(*number);
    const auto [line, column] = positionOf(text, at == std::string_view::npos ? 0 : at);
    return positionError(line, column, "number out of range");
  }
  constexpr std::string_view kOffset = " at offset ";
  const size_t marker = message.rfind(kOffset);
  if (marker == std::string_view::npos) return Error::msg("invalid JSON");
  size_t offset = 0;
  const std::string_view digits = message.substr(marker + kOffset.size());
  std::from_chars(digits.data(), digits.data() + digits.size(), offset);
  std::string_view fault = message.substr(0, marker);
  constexpr std::string_view kCharacter = "invalid character ";
  std::string words;
  if (startsWith(fault, kCharacter)) {
    // "invalid character 'x' <where>": the character itself is left out.
    const size_t close = fault.find("' ", kCharacter.size() + 1);
    words = "invalid character";
    if (close != std::string_view::npos) words += " " + std::string(fault.substr(close + 2));
  } else {
    words = std::string(fault);
  }
  const auto [line, column] = positionOf(text, offset);
  return positionError(line, column, words);
}

}  // namespace

Result<formats::Value> readJsonSettings(std::string_view text) {
  auto doc = formats::parseJson(text, formats::JsonNumbers::Exact);
  if (!doc.ok()) return reworded(text, doc.error().message());
  if (!doc->isObject()) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    const auto [line, column] = positionOf(text, start == std::string_view::npos ? 0 : start);
    return positionError(line, column,
                         std::string("the document must be an object, not ") + formats::kindName(doc->kind()));
  }
  return std::move(*doc);
}

Result<std::string> writeJsonSettings(const formats::Value& settings) {
  ZCHECK(checkNesting(settings));
  ZCHECK(checkUtf8(settings, "JSON"));
  ZTRY(std::string compact, formats::encodeJson(settings));
  ZTRY(std::string text, formats::reindentJson(compact, "  "));
  text.push_back('\n');
  return text;
}

}  // namespace zelvan::config

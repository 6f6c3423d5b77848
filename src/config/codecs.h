// Readers and writers of the settings file, one per format. A reader turns
// the text into an object of settings (keys as written; the loader lower-cases
// them); a writer turns an object of settings into text. Errors carry the
// parser's own words; the loader adds "While parsing config: " and
// "While marshaling config: ".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "formats/value.h"

namespace zelvan::config {

struct Codec {
  Result<formats::Value> (*read)(std::string_view text);
  Result<std::string> (*write)(const formats::Value& settings);
};

// The codec for a file extension (compared exactly), or nullptr.
const Codec* codecFor(std::string_view extension);

// The extensions in the order the home directory is searched.
const std::vector<std::string>& supportedExtensions();

Result<formats::Value> readJsonSettings(std::string_view text);
Result<std::string> writeJsonSettings(const formats::Value& settings);
Result<formats::Value> readYamlSettings(std::string_view text);
Result<std::string> writeYamlSettings(const formats::Value& settings);
Result<formats::Value> readTomlSettings(std::string_view text);
Result<std::string> writeTomlSettings(const formats::Value& settings);
Result<formats::Value> readPropertiesSettings(std::string_view text);
Result<std::string> writePropertiesSettings(const formats::Value& settings);
Result<formats::Value> readDotenvSettings(std::string_view text);
Result<std::string> writeDotenvSettings(const formats::Value& settings);
Result<formats::Value> readIniSettings(std::string_view text);
Result<std::string> writeIniSettings(const formats::Value& settings);
Result<formats::Value> readHclSettings(std::string_view text);
Result<std::string> writeHclSettings(const formats::Value& settings);

// Helpers shared by the flat text formats (properties, dotenv, INI).
namespace flat {

// Stores `value` under a dotted key, making the nested objects on the way
// (a plain value in the way is replaced: the later line wins).
void setDotted(formats::Object& root, std::string_view dottedKey, formats::Value value);

// The leaves of a settings tree as (dotted key, value) in key order. Empty
// objects count as leaves so that they are not lost silently.
std::vector<std::pair<std::string, const formats::Value*>> leaves(const formats::Value& settings);

// A plain value as text: strings as they are, true/false, numbers in
// decimal, null as "", a list as its items joined by commas.
std::string scalarText(const formats::Value& value);

// Double-quoted text with \\ \" \n \r \t and \u00XX escapes, and back.
std::string quote(std::string_view text);
// `text` starts at the opening quote; on success `consumed` is the length up
// to and including the closing quote.
Result<std::string> unquote(std::string_view text, size_t& consumed);

// The lines of a text, without their line breaks (\n or \r\n).
std::vector<std::string_view> splitLines(std::string_view text);

int hexDigit(char c);  // -1 when c is not a hex digit

// "line N: problem", the form of every flat reader's errors.
Error lineError(size_t line, std::string_view problem);

}  // namespace flat

}  // namespace zelvan::config

// Readers and writers of the settings file, one per format. A reader turns
// the text into an object of settings (keys as written; the loader lower-cases
// them); a writer turns an object of settings into text, or refuses what its
// format cannot hold. The loader adds "While parsing config: " and
// "While marshaling config: " to their errors.
//
// A reader's error gives where and what kind of fault it found, as
// "line L, column C: <fault>", and never text from the file: the file holds
// API keys. Every reader, and every writer, allows kMaxNesting levels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "formats/value.h"

namespace zelvan::config {

// Nesting allowed in a settings file, as for JSON and YAML documents: the
// settings object itself is the first level.
constexpr size_t kMaxNesting = 1000;

struct Codec {
  Result<formats::Value> (*read)(std::string_view text);
  Result<std::string> (*write)(const formats::Value& settings);
  // What a written value reads back as.
  enum class Typing {
    Typed,         // its own type (numbers compared by value)
    TypedNoNull,   // its own type, but null values are left out (TOML)
    Text,          // its text (flat::scalarText); an empty section reads back as ""
    TextSections,  // its text; empty sections stay sections (INI)
  } typing = Typing::Typed;
};

// The codec for a file extension (compared exactly), or nullptr.
const Codec* codecFor(std::string_view extension);

// The extensions in the order the home directory is searched.
const std::vector<std::string>& supportedExtensions();

// Whether `readBack`, what a codec's reader made of its writer's text for
// `written`, holds the same settings (see Codec::Typing). Keys are compared
// as they are: lower-case both first where the loader would.
bool sameSettings(const Codec& codec, const formats::Value& written, const formats::Value& readBack);

// Fails with "exceeded max nesting depth of 1000" when `settings` is nested
// deeper than kMaxNesting levels. Walks without recursion.
Status checkNesting(const formats::Value& settings);

// Fails when a name or text in `settings` is not valid UTF-8, which a writer
// of `format` ("JSON", "YAML") cannot keep as it is.
Status checkUtf8(const formats::Value& settings, std::string_view format);

// "line L, column C: <fault>", the form of every reader's errors. `column`
// counts characters (UTF-8 sequences) from 1.
Error positionError(size_t line, size_t column, std::string_view fault);
// The line and column of byte `offset` of `text`.
std::pair<size_t, size_t> positionOf(std::string_view text, size_t offset);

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
// (a plain value in the way is replaced: the later line wins). Fails with
// "exceeded max nesting depth of 1000" for a key of more segments than that.
Status setDotted(formats::Object& root, std::string_view dottedKey, formats::Value value);

// Calls `leaf(dottedKey, value)` for the leaves of a settings tree in key
// order. Empty objects count as leaves so that they are not lost silently. A
// name holding a dot would read back as two levels, so it is refused, as is
// nesting beyond kMaxNesting. One key buffer serves every leaf: memory stays
// linear in the depth however deep and wide the tree.
template <class Leaf>
Status forEachLeaf(const formats::Value& settings, Leaf&& leaf);

// A plain value as text: strings as they are, true/false, numbers in
// decimal, null as "", a list as its items joined by commas.
std::string scalarText(const formats::Value& value);

// Double-quoted text with \\ \" \n \r \t and \u00XX escapes, and back.
std::string quote(std::string_view text);
// `text` starts at the opening quote; on success `consumed` is the length up
// to and including the closing quote, on failure the offset of the fault
// (the opening quote for text that is not closed).
Result<std::string> unquote(std::string_view text, size_t& consumed);

// The lines of a text, without their line breaks (\n or \r\n).
std::vector<std::string_view> splitLines(std::string_view text);

// Walks the tree for forEachLeaf; `leaf` is called through `context`.
Status walkLeaves(const formats::Value& settings, void* context,
                  Status (*leaf)(void* context, const std::string& key, const formats::Value& value));

template <class Leaf>
Status forEachLeaf(const formats::Value& settings, Leaf&& leaf) {
  using Fn = std::remove_reference_t<Leaf>;
  return walkLeaves(settings, &leaf, [](void* context, const std::string& key, const formats::Value& value) {
    return (*static_cast<Fn*>(context))(key, value);
  });
}

}  // namespace flat

}  // namespace zelvan::config

// TOML settings through toml++. This is the only file that includes it:
// the header is large and slow to compile. Dates and times are read as
// text; TOML has no null, so null values are left out when writing.
#include <toml++/toml.h>

#include <cstdint>
#include <exception>
#include <limits>
#include <sstream>

#include "config/codecs.h"

namespace zelvan::config {

namespace {

template <class T>
std::string streamed(const T& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

formats::Value fromToml(const toml::node& node);

formats::Value fromTable(const toml::table& table) {
  formats::Object obj;
  for (auto&& [key, child] : table) obj.appendUnsorted(std::string(key.str()), fromToml(child));
  obj.finish();
  return obj;
}

formats::Value fromToml(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      return fromTable(*node.as_table());
    case toml::node_type::array: {
      formats::Array arr;
      for (const toml::node& item : *node.as_array()) arr.push_back(fromToml(item));
      return arr;
    }
    case toml::node_type::string:
      return formats::Value(node.as_string()->get());
    case toml::node_type::integer:
      return formats::Value(node.as_integer()->get());
    case toml::node_type::floating_point:
      return formats::Value(node.as_floating_point()->get());
    case toml::node_type::boolean:
      return formats::Value(node.as_boolean()->get());
    case toml::node_type::date:
      return formats::Value(streamed(*node.as_date()));
    case toml::node_type::time:
      return formats::Value(streamed(*node.as_time()));
    case toml::node_type::date_time:
      return formats::Value(streamed(*node.as_date_time()));
    case toml::node_type::none:
      break;
  }
  return {};
}

toml::table toTable(const formats::Object& obj);

toml::array toArray(const formats::Array& items) {
  toml::array arr;
  for (const formats::Value& item : items) {
    using Kind = formats::Value::Kind;
    switch (item.kind()) {
      case Kind::Null:
        break;
      case Kind::Bool:
        arr.push_back(item.asBool());
        break;
      case Kind::Int:
        arr.push_back(item.asInt());
        break;
      case Kind::Uint:
        if (item.asUint() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          arr.push_back(static_cast<int64_t>(item.asUint()));
        } else {
          arr.push_back(static_cast<double>(item.asUint()));
        }
        break;
      case Kind::Float:
        arr.push_back(item.asFloat());
        break;
      case Kind::String:
        arr.push_back(item.asString());
        break;
      case Kind::Array:
        arr.push_back(toArray(item.asArray()));
        break;
      case Kind::Object:
        arr.push_back(toTable(item.asObject()));
        break;
    }
  }
  return arr;
}

toml::table toTable(const formats::Object& obj) {
  toml::table table;
  for (const auto& [name, value] : obj) {
    using Kind = formats::Value::Kind;
    switch (value.kind()) {
      case Kind::Null:
        break;
      case Kind::Bool:
        table.insert_or_assign(name, value.asBool());
        break;
      case Kind::Int:
        table.insert_or_assign(name, value.asInt());
        break;
      case Kind::Uint:
        if (value.asUint() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          table.insert_or_assign(name, static_cast<int64_t>(value.asUint()));
        } else {
          table.insert_or_assign(name, static_cast<double>(value.asUint()));
        }
        break;
      case Kind::Float:
        table.insert_or_assign(name, value.asFloat());
        break;
      case Kind::String:
        table.insert_or_assign(name, value.asString());
        break;
      case Kind::Array:
        table.insert_or_assign(name, toArray(value.asArray()));
        break;
      case Kind::Object:
        table.insert_or_assign(name, toTable(value.asObject()));
        break;
    }
  }
  return table;
}

}  // namespace

Result<formats::Value> readTomlSettings(std::string_view text) {
  try {
    return fromTable(toml::parse(text));
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return Error::msg(std::string(e.description()) + " (line " + std::to_string(at.line) + ", column " +
                      std::to_string(at.column) + ")");
  } catch (const std::exception& e) {
    return Error::msg(e.what());
  }
}

Result<std::string> writeTomlSettings(const formats::Value& settings) {
  if (!settings.isObject()) return Error::msg("the settings must be a mapping");
  try {
    std::string text = streamed(toTable(settings.asObject()));
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    return text;
  } catch (const std::exception& e) {
    return Error::msg(e.what());
  }
}

}  // namespace zelvan::config

// Reading the command line of `zelvan api`: "key=value" fields, typed field
// values, headers and the endpoint.
#include <charconv>
#include <cstdint>
#include <optional>

#include "base/strings.h"
#include "client/url.h"
#include "cmd/api/api.h"
#include "formats/json.h"

namespace zelvan::cmd::api {

// Splits at the first separator, so the value may hold more: "a=b=c" gives key "a" and value
// "b=c", "a=" gives an empty value. The key is never trimmed, even when trim is set.
Result<KeyVal> parseKeyValString(std::string_view entry, char sep, bool trim) {
  const size_t at = entry.find(sep);
  if (at == std::string_view::npos) {
    return Error::msg("field " + quote(entry) + " requires a value separated by an '" + std::string(1, sep) + "' sign");
  }
  std::string_view value = entry.substr(at + 1);
  if (trim) value = trimSpace(value);
  return KeyVal{std::string(entry.substr(0, at)), std::string(value)};
}

Result<std::map<std::string, std::string>> parseKeyValList(const std::vector<std::string>& entries, char sep,
                                                           bool trim) {
  std::map<std::string, std::string> out;
  for (const std::string& entry : entries) {
    ZTRY(KeyVal kv, parseKeyValString(entry, sep, trim));
    // Assigning into the map lets a repeated key keep its last value, and the result is ordered by
    // key.
    out[std::move(kv.key)] = std::move(kv.value);
  }
  return out;
}

Result<formats::Object> parseData(const ApiOptions& opts) {
  formats::Object fields;
  // --data-raw entries are set first and --data entries after them, so a key given to both ends
  // with the typed --data value.
  for (const std::string& entry : opts.DataFields) {
    ZTRY(KeyVal kv, parseKeyValString(entry, '=', false));
    fields.set(kv.key, formats::Value(std::string_view(kv.value)));
  }
  for (const std::string& entry : opts.MagicDataFields) {
    ZTRY(KeyVal kv, parseKeyValString(entry, '=', false));
    fields.set(kv.key, magicFieldValue(kv.value));
  }
  return fields;
}

namespace {

// [+-]?[0-9]+ within int64.
std::optional<int64_t> decimalInt(std::string_view text) {
  std::string_view digits = text;
  // The sign is removed only for the digit check: "+", "-" and "12a" all return nullopt.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a "-" but not a "+".
  if (text[0] == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow fails here: "9223372036854775808" gives result_out_of_range and nullopt, and
  // magicFieldValue then parses it as JSON into a double.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

formats::Value magicFieldValue(std::string_view text) {
  // The order decides: "007" becomes the integer 7 before JSON (which rejects leading zeros) is
  // tried, "1.5" and "[1,2]" become JSON values, and "hello" falls through to a string.
  if (auto n = decimalInt(text)) return formats::Value(*n);
  if (text == "null") return formats::Value();
  if (text == "true") return formats::Value(true);
  if (text == "false") return formats::Value(false);
  if (auto doc = formats::parseJson(text, formats::JsonNumbers::Float); doc.ok()) return std::move(doc).value();
  return formats::Value(text);
}

namespace {

// RFC 9110 token characters.
bool isTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isTokenChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Control characters other than tab: a CR or LF would end the header line
// and start another.
bool holdsControl(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    // DEL (0x7F) is refused as well as every byte below 0x20 except tab.
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

// The flag is set again after every character, so only a letter right after "-" or at the start is
// raised: "x-API-key" gives "X-Api-Key", while "1abc" stays "1abc" because the "1" clears the
// flag.
std::string canonicalHeaderKey(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    upper = c == '-';
  }
  return out;
}

Result<std::vector<std::pair<std::string, std::string>>> parseHeaders(const std::vector<std::string>& entries) {
  std::vector<std::pair<std::string, std::string>> headers;
  for (const std::string& entry : entries) {
    ZTRY(KeyVal kv, parseKeyValString(entry, ':', true));
    // The key is checked as written, so "Accept :x" has a blank in its name and is refused.
    if (!isToken(kv.key)) return Error::msg("invalid header name " + quote(kv.key));
    std::string name = canonicalHeaderKey(kv.key);
    if (holdsControl(kv.value)) {
      return Error::msg("invalid value for header " + quote(name) +
                        ": control characters such as CR and LF are not allowed");
    }
    // Compared after canonicalization, so "content-length" and "HOST" are refused as well.
    if (name == "Host" || name == "Content-Length" || name == "Transfer-Encoding") {
      return Error::msg("header " + quote(name) + " is written by zelvan itself and cannot be set");
    }
    // Removing an earlier entry before appending makes the last one win and moves that header to
    // the end of the list.
    std::erase_if(headers, [&](const auto& h) { return h.first == name; });
    headers.emplace_back(std::move(name), std::move(kv.value));
  }
  return headers;
}

namespace {

// The path part of an absolute URL: from the first "/" after "scheme://",
// "" when there is none.
std::string_view urlPath(std::string_view url) {
  const size_t authority = url.find("://");
  if (authority == std::string_view::npos) return {};
  const size_t slash = url.find_first_of("/?", authority + 3);
  return slash == std::string_view::npos ? std::string_view() : url.substr(slash);
}

bool hasUserInfo(std::string_view url) {
  const size_t authority = url.find("://");
  if (authority == std::string_view::npos) return false;
  std::string_view rest = url.substr(authority + 3);
  // Only the authority, up to the first "/", "?" or "#", is searched for "@".
  return rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos;
}

Result<std::string> pathOnServer(std::string_view url, std::string_view baseUrl) {
  auto refuse = [&]() {
    return Error::msg("endpoint " + quote(url) +
                      " is not on the profile's server: the API key is only sent there; give a path such as /tag");
  };
  client::UrlTarget target;
  client::UrlTarget base;
  if (hasUserInfo(url) || !client::parseUrlTarget(url, target) || !client::parseUrlTarget(baseUrl, base) ||
      target.scheme != base.scheme || target.host != base.host || target.port != base.port) {
    return refuse();
  }
  // Below the base URL's own path, if it has one.
  const std::string_view basePath = urlPath(baseUrl);
  std::string_view path = urlPath(url);
  if (!startsWith(path, basePath)) return refuse();
  path.remove_prefix(basePath.size());
  if (!path.empty() && path[0] != '/' && path[0] != '?') return refuse();
  return std::string(path);
}

bool hasDotSegment(std::string_view path) {
  // Stepping to one past the end still visits the final segment, so "/a/.." yields "", "a" and
  // "..", and the last one is caught.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

constexpr const char* kResolved = ", which would be resolved before sending and reach another resource";

}  // namespace

Result<std::string> endpointPath(std::string_view endpoint, std::string_view baseUrl,
                                 const std::map<std::string, std::string>& pathParams) {
  if (endpoint.find('#') != std::string_view::npos) {
    return Error::msg("endpoint " + quote(endpoint) +
                      R"( holds "#": a fragment is never sent to the server; write %23 for a "#" in the path)");
  }
  std::string path;
  const std::string_view scheme = client::urlScheme(endpoint);
  // A scheme counts only when "://" follows it, so "tag:1" is kept as a relative path.
  if (!scheme.empty() && endpoint.substr(scheme.size(), 3) == "://") {
    ZTRY(path, pathOnServer(endpoint, baseUrl));
  } else {
    path = std::string(endpoint);
  }
  // An empty endpoint becomes "/".
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');

  // As written, and as it will be sent with the parameters filled in.
  const std::string_view written = std::string_view(path).substr(0, path.find('?'));
  if (hasDotSegment(written)) {
    return Error::msg("endpoint " + quote(endpoint) + R"( holds a "." or ".." segment)" + kResolved);
  }
  // The parameters are filled in by the same composeUrl the request uses, with an empty base so
  // that only the path is checked.
  if (hasDotSegment(client::composeUrl("", written, pathParams, {}))) {
    return Error::msg(R"(a path parameter makes a "." or ".." segment of endpoint )" + quote(endpoint) + kResolved);
  }
  return path;
}

}  // namespace zelvan::cmd::api

// Fuzzes URL composition. The input is split at NUL bytes into a host, a
// path, and name/value pairs (path parameters, then query arguments after an
// empty field). Checked:
// - escaped path segments and query components decode to what was escaped;
// - a path without a scheme never changes where the request goes (scheme,
//   host and port of the profile's base URL), so the API key cannot be sent
//   elsewhere by a path or a parameter;
// - such a URL holds no blank, control or non-ASCII byte before its fragment.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "client/url.h"

namespace {

using zelvan::client::UrlTarget;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(std::string_view s, bool plusIsBlank) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || hex(s[i + 1]) < 0 || hex(s[i + 2]) < 0) fail("bad escape", s);
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else if (s[i] == '+' && plusIsBlank) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      fields.emplace_back();
    } else {
      fields.back().push_back(static_cast<char>(data[i]));
    }
  }
  const std::string host = fields[0];
  const std::string path = fields.size() > 1 ? fields[1] : "";
  std::map<std::string, std::string> params;
  std::map<std::string, std::string> query;
  auto* into = &params;
  for (size_t i = 2; i < fields.size(); ++i) {
    if (fields[i].empty() && into == &params) {
      into = &query;
      continue;
    }
    (*into)[fields[i]] = i + 1 < fields.size() ? fields[i + 1] : "";
    ++i;
  }

  for (const auto& [name, value] : params) {
    if (unescape(zelvan::client::escapePathSegment(value), false) != value) fail("path segment round trip", value);
    if (unescape(zelvan::client::escapeQueryComponent(value), true) != value) fail("query round trip", value);
  }

  const std::string base = zelvan::client::baseUrlFromHost(host);
  const std::string url = zelvan::client::composeUrl(base, path, params, query);
  (void)zelvan::client::encodeQuery(query);
  if (!zelvan::client::urlScheme(path).empty()) return 0;  // a full URL names its own target

  // Where it goes is checked for a host as a user types one: a name or
  // address with an optional port, with or without a scheme.
  std::string_view plain = host;
  for (const std::string_view scheme : {"https://", "http://"}) {
    if (plain.substr(0, scheme.size()) == scheme) plain.remove_prefix(scheme.size());
  }
  if (plain.empty()) return 0;
  for (const char c : plain) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':';
    if (!ok) return 0;
  }
  UrlTarget before;
  if (!zelvan::client::parseUrlTarget(base, before)) return 0;
  UrlTarget after;
  if (!zelvan::client::parseUrlTarget(url, after)) fail("composed URL has no target", url);
  if (after.scheme != before.scheme || after.host != before.host || after.port != before.port) {
    fail("a relative path changed the target", url);
  }
  const std::string_view beforeFragment = std::string_view(url).substr(0, url.find('#'));
  for (size_t i = base.size(); i < beforeFragment.size(); ++i) {
    const auto c = static_cast<unsigned char>(beforeFragment[i]);
    if (c <= 0x20 || c >= 0x7F) fail("unescaped byte in the URL", url);
  }
  return 0;
}

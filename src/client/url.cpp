#include "client/url.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/hex.h"
#include "base/strings.h"

namespace zelvan::client {

namespace {

bool isAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isUnreserved(unsigned char c) { return isAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }
bool isHex(unsigned char c) { return std::isxdigit(c) != 0; }

void appendEscaped(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

// Characters a path may hold as they are; anything else is escaped, except
// "%" when it already starts an escape.
bool pathKeeps(unsigned char c) {
  if (isUnreserved(c)) return true;
  switch (c) {
    case '/':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '[':
    case ']':
      return true;
    default:
      return false;
  }
}

std::string normalizePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    auto c = static_cast<unsigned char>(path[i]);
    if (pathKeeps(c) || (c == '%' && i + 2 < path.size() && isHex(path[i + 1]) && isHex(path[i + 2]))) {
      out.push_back(static_cast<char>(c));
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

// Query strings written into the path stay as they are, except for bytes no
// URL may carry (blanks, controls, non-ASCII, quotes, braces, ...).
std::string normalizeQuery(std::string_view query) {
  std::string out;
  out.reserve(query.size());
  for (char ch : query) {
    auto c = static_cast<unsigned char>(ch);
    bool bad = c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
               c == '{' || c == '|' || c == '}';
    if (bad) {
      appendEscaped(out, c);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

bool startsWithFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// After "application/" or "text/": does `rest` match one of the subtype forms
// (given in lower case: "json" or "xml"), followed by ";" or the end?
bool subtypeMatches(std::string_view rest, std::string_view subtype, bool allowDashSuffix) {
  auto endsThere = [&](size_t at) { return at == rest.size() || rest[at] == ';'; };
  if (startsWithFold(rest, subtype) && endsThere(subtype.size())) return true;
  if (allowDashSuffix && startsWithFold(rest, std::string(subtype) + "-")) return true;
  const std::string plus = "+" + std::string(subtype);
  for (size_t k = 0; k + plus.size() <= rest.size(); ++k) {
    if (rest[k] == '\n') break;  // "anything" stays on one line
    if (startsWithFold(rest.substr(k), plus) && endsThere(k + plus.size())) return true;
  }
  return false;
}

bool mediaTypeMatches(std::string_view ct, std::string_view subtype, bool allowDashSuffix) {
  for (size_t i = 0; i < ct.size(); ++i) {
    for (std::string_view type : {std::string_view("application/"), std::string_view("text/")}) {
      if (startsWithFold(ct.substr(i), type) && subtypeMatches(ct.substr(i + type.size()), subtype, allowDashSuffix)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::string baseUrlFromHost(std::string_view host) {
  std::string url =
      host.size() >= 4 && host.substr(0, 4) == "http" ? std::string(host) : "https://" + std::string(host);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string escapePathSegment(std::string_view value) {
  if (value == ".") return "%2E";
  if (value == "..") return "%2E%2E";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@') {
      out.push_back(ch);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string escapeQueryComponent(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string encodeQuery(const std::map<std::string, std::string>& args) {
  std::string out;
  for (const auto& [name, value] : args) {  // std::map: byte order of names
    if (!out.empty()) out.push_back('&');
    out += escapeQueryComponent(name);
    out.push_back('=');
    out += escapeQueryComponent(value);
  }
  return out;
}

std::string_view urlScheme(std::string_view url) {
  for (size_t i = 0; i < url.size(); ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return {};
      continue;
    }
    if (c == ':' && i > 0) return url.substr(0, i);
    return {};
  }
  return {};
}

std::string composeUrl(std::string_view baseUrl, std::string_view path,
                       const std::map<std::string, std::string>& pathParams,
                       const std::map<std::string, std::string>& query) {
  // Whether the path is a whole URL is decided before the parameters go in,
  // so that a parameter's value can never make a relative path a URL of its own.
  const bool relative = urlScheme(path).empty();
  std::string p(path);
  // Escaped values hold no braces, so one substitution cannot make another.
  for (const auto& [name, value] : pathParams) replaceAll(p, "{" + name + "}", escapePathSegment(value));

  std::string url;
  size_t pathStart = 0;
  if (relative) {
    if (!p.empty() && p[0] != '/') p.insert(p.begin(), '/');
    url.assign(baseUrl);
    pathStart = url.size();
    url += p;
  } else {
    url = p;
    auto authority = url.find("://");
    pathStart = authority == std::string::npos ? url.size() : url.find_first_of("/?#", authority + 3);
    if (pathStart == std::string::npos) pathStart = url.size();
  }

  std::string fragment;
  if (auto hash = url.find('#', pathStart); hash != std::string::npos) {
    fragment = url.substr(hash);
    url.resize(hash);
  }
  std::string existingQuery;
  bool hasQuestionMark = false;
  if (auto q = url.find('?', pathStart); q != std::string::npos) {
    hasQuestionMark = true;
    existingQuery = normalizeQuery(std::string_view(url).substr(q + 1));
    url.resize(q);
  }
  url = url.substr(0, pathStart) + normalizePath(std::string_view(url).substr(pathStart));

  const std::string encoded = encodeQuery(query);
  if (hasQuestionMark || !encoded.empty()) {
    url.push_back('?');
    url += existingQuery;
    if (!existingQuery.empty() && !encoded.empty()) url.push_back('&');
    url += encoded;
  }
  return url + fragment;
}

bool isJsonContentType(std::string_view contentType) { return mediaTypeMatches(contentType, "json", true); }

bool isXmlContentType(std::string_view contentType) { return mediaTypeMatches(contentType, "xml", false); }

namespace {

// The host with its %XX escapes decoded, as the HTTP library decodes it
// before it connects; nullopt for an escape that is cut off or not hex.
std::optional<std::string> percentDecodeHost(std::string_view host) {
  std::string out;
  out.reserve(host.size());
  for (size_t i = 0; i < host.size(); ++i) {
    if (host[i] != '%') {
      out += host[i];
      continue;
    }
    if (i + 2 >= host.size()) return std::nullopt;
    const int hi = hexDigit(host[i + 1]);
    const int lo = hexDigit(host[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// One part of a numeric IPv4 host: decimal, octal with a leading 0, or hex
// with "0x"; nullopt when it is not a number.
std::optional<uint64_t> ipv4Part(std::string_view part) {
  int base = 10;
  if (part.size() > 1 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() > 1 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return base == 16 ? std::nullopt : std::optional<uint64_t>(0);
  uint64_t value = 0;
  for (char c : part) {
    const int digit = hexDigit(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (value > 0xffffffffULL) return uint64_t{0x100000000ULL};  // too large for any part
  }
  return value;
}

// A host written as a number in one of the forms an IPv4 address may take
// ("127.1", "2130706433", "0x7f.0.0.1", "0177.0.0.1"), in dotted decimal as
// the HTTP library rewrites it; the host unchanged when it is no such number.
std::string normalizeIpv4(const std::string& host) {
  std::vector<uint64_t> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = host.find('.', start);
    const auto part = ipv4Part(std::string_view(host).substr(start, dot == std::string::npos ? dot : dot - start));
    if (!part) return host;
    parts.push_back(*part);
    if (dot == std::string::npos) break;
    start = dot + 1;
    if (parts.size() == 4) return host;
  }
  if (host.empty() || host.back() == '.') return host;
  uint64_t address = 0;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] > 255) return host;
    address |= parts[i] << (8 * (3 - i));
  }
  const uint64_t last = parts.back();
  if (last >= (uint64_t{1} << (8 * (5 - parts.size())))) return host;
  address |= last;
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

}  // namespace

bool parseUrlTarget(std::string_view url, UrlTarget& out) {
  std::string_view scheme = urlScheme(url);
  if (scheme.empty() || url.substr(scheme.size(), 3) != "://") return false;
  std::string_view rest = url.substr(scheme.size() + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  out.scheme = toLower(scheme);
  // The host the HTTP library connects to: escapes decoded, a numeric IPv4
  // form in dotted decimal, one final dot (an absolute name) left out.
  auto decoded = percentDecodeHost(host);
  if (!decoded || decoded->find_first_of(std::string_view(" /\\?#@%\0", 8)) != std::string::npos) return false;
  if (std::any_of(decoded->begin(), decoded->end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    return false;
  }
  out.host = toLower(*decoded);
  if (authority.empty() || authority[0] != '[') {
    if (out.host.size() > 1 && out.host.back() == '.') out.host.pop_back();
    out.host = normalizeIpv4(out.host);
  }
  if (port.empty()) {
    out.port = out.scheme == "https" ? "443" : out.scheme == "http" ? "80" : "";
  } else {
    out.port = std::string(port);
  }
  return true;
}

}  // namespace zelvan::client

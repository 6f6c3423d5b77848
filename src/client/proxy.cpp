#include "client/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "base/strings.h"
#include "client/url.h"

namespace zelvan::client {

namespace {

// The upper-case name wins. An empty value counts as unset, so an empty HTTP_PROXY falls through
// to http_proxy.
std::string getEnvAny(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

// An address as 16 bytes (IPv4 as an IPv4-mapped IPv6 address).
struct Ip {
  std::array<unsigned char, 16> bytes{};
  bool v4 = false;
};

std::optional<Ip> parseIp(const std::string& text) {
  Ip ip;
  in_addr a4{};
  in6_addr a6{};
  if (inet_pton(AF_INET, text.c_str(), &a4) == 1) {
    ip.v4 = true;
    ip.bytes[10] = ip.bytes[11] = 0xff;
    std::memcpy(&ip.bytes[12], &a4, 4);
    return ip;
  }
  if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) {
    std::memcpy(ip.bytes.data(), &a6, 16);
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    ip.v4 = std::memcmp(ip.bytes.data(), kMapped, 12) == 0;
    return ip;
  }
  return std::nullopt;
}

bool isLoopback(const Ip& ip) {
  // For IPv4 any 127.x.x.x counts; for IPv6 only ::1 does.
  if (ip.v4) return ip.bytes[12] == 127;
  static const unsigned char kOne[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip.bytes.data(), kOne, 16) == 0;
}

// Whether the first `bits` bits of a and b agree.
bool samePrefix(const Ip& a, const Ip& b, int bits) {
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    // A partial last byte keeps only its high bits: 4 bits left gives 0xF0. A prefix of 0 bits
    // compares nothing and is always true.
    unsigned mask = bits >= 8 ? 0xFFU : (0xFFU << (8 - bits)) & 0xFFU;
    if ((a.bytes[i] & mask) != (b.bytes[i] & mask)) return false;
  }
  return true;
}

// Whether one NO_PROXY entry covers the host (lower case) and port.
bool entryCovers(std::string entry, const std::string& host, const std::optional<Ip>& hostIp, const std::string& port) {
  // CIDR range.
  if (auto slash = entry.find('/'); slash != std::string::npos) {
    // A host that is not an address literal never falls inside a range. The prefix length must be
    // one to three digits, which keeps from_chars in range.
    auto net = parseIp(entry.substr(0, slash));
    const std::string bitsText = entry.substr(slash + 1);
    if (!net || !hostIp || bitsText.empty() || bitsText.size() > 3 ||
        bitsText.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    int bits = 0;
    std::from_chars(bitsText.data(), bitsText.data() + bitsText.size(), bits);  // digits only, checked above
    if (bits > (net->v4 ? 32 : 128) || net->v4 != hostIp->v4) return false;
    return samePrefix(*net, *hostIp, net->v4 ? bits + 96 : bits);
  }
  // host, host:port, [v6]:port, or a bare IPv6 address.
  std::string entryHost = entry;
  std::string entryPort;
  // "[::1]:8080" gives host "::1" and port "8080". Anything after ']' other than ':' rejects the
  // entry.
  if (!entry.empty() && entry[0] == '[') {
    auto close = entry.find(']');
    if (close == std::string::npos) return false;
    entryHost = entry.substr(1, close - 1);
    if (close + 1 < entry.size()) {
      if (entry[close + 1] != ':') return false;
      entryPort = entry.substr(close + 2);
    }
  } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
    auto colon = entry.find(':');
    entryHost = entry.substr(0, colon);
    entryPort = entry.substr(colon + 1);
  }
  if (entryHost.empty()) return false;
  const bool portOk = entryPort.empty() || entryPort == port;
  // An address entry matches only the identical address (and port), never by suffix. A target
  // given by name never matches an address entry.
  if (auto entryIp = parseIp(entryHost)) return hostIp && entryIp->bytes == hostIp->bytes && portOk;

  // "*.example.com" becomes ".example.com", which covers subdomains only. A bare name gets a dot
  // prepended for the suffix test and may also match exactly. So "example.com" covers
  // "api.example.com" and "example.com", but not "badexample.com".
  if (startsWith(entryHost, "*.")) entryHost.erase(0, 1);
  const bool matchesItself = entryHost[0] != '.';
  if (matchesItself) entryHost.insert(entryHost.begin(), '.');
  bool covered = endsWith(host, entryHost) || (matchesItself && host == std::string_view(entryHost).substr(1));
  return covered && portOk;
}

// localhost and loopback addresses skip the proxy whatever NO_PROXY says.
bool bypassesProxy(const UrlTarget& target, const std::string& noProxy) {
  if (target.host.empty()) return false;
  if (target.host == "localhost") return true;
  auto hostIp = parseIp(target.host);
  if (hostIp && isLoopback(*hostIp)) return true;
  size_t start = 0;
  // The `<=` lets the text after the last comma be read as an entry. An empty NO_PROXY yields a
  // single empty entry, which is skipped.
  while (start <= noProxy.size()) {
    size_t comma = noProxy.find(',', start);
    if (comma == std::string::npos) comma = noProxy.size();
    std::string entry = toLower(trimSpace(std::string_view(noProxy).substr(start, comma - start)));
    start = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entryCovers(entry, target.host, hostIp, target.port)) return true;
  }
  return false;
}

}  // namespace

// Reads the variables once, when called; later changes to the environment are not seen.
ProxyEnvironment ProxyEnvironment::fromProcess() {
  return {getEnvAny("HTTP_PROXY", "http_proxy"), getEnvAny("HTTPS_PROXY", "https_proxy"),
          getEnvAny("NO_PROXY", "no_proxy")};
}

std::string proxyForUrl(std::string_view url, const ProxyEnvironment& env) {
  UrlTarget target;
  if (!parseUrlTarget(url, target)) return {};
  const std::string* proxy = target.scheme == "https"  ? &env.httpsProxy
                             : target.scheme == "http" ? &env.httpProxy
                                                       : nullptr;
  // A URL that does not parse, or uses any scheme other than http or https, connects directly.
  if (proxy == nullptr || proxy->empty() || bypassesProxy(target, env.noProxy)) return {};
  if (proxy->find("://") == std::string::npos) return "http://" + *proxy;
  return *proxy;
}

}  // namespace zelvan::client

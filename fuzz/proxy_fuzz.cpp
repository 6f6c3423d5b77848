// Fuzzes proxy selection. The input is split at NUL bytes into a URL and
// the values of HTTP_PROXY, HTTPS_PROXY and NO_PROXY. Checked: the answer
// is no proxy or the one configured for the URL's scheme (with "http://"
// added when it has no scheme); loopback hosts, and with NO_PROXY "*" every
// host, are never proxied (a URL without a host goes nowhere either way);
// the same question gives the same answer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "client/proxy.h"
#include "client/url.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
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
  fields.resize(4);
  const std::string& url = fields[0];
  zelvan::client::ProxyEnvironment env{fields[1], fields[2], fields[3]};

  const std::string proxy = zelvan::client::proxyForUrl(url, env);
  if (zelvan::client::proxyForUrl(url, env) != proxy) fail("answers differ", url);
  if (proxy.empty()) return 0;

  zelvan::client::UrlTarget target;
  if (!zelvan::client::parseUrlTarget(url, target)) fail("proxy for a URL without a target", url);
  const std::string& configured = target.scheme == "https" ? env.httpsProxy : env.httpProxy;
  if (proxy != configured && proxy != "http://" + configured) fail("not the configured proxy", proxy);
  if (target.host == "localhost" || target.host == "127.0.0.1" || target.host == "::1") fail("loopback proxied", url);

  zelvan::client::ProxyEnvironment everything = env;
  everything.noProxy = "*";
  if (!target.host.empty() && !zelvan::client::proxyForUrl(url, everything).empty()) fail("NO_PROXY=* proxied", url);
  return 0;
}

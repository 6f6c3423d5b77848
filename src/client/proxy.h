// Choosing a proxy for a request from the environment: HTTP_PROXY for http
// URLs, HTTPS_PROXY for https URLs, NO_PROXY for exceptions; each name is
// looked up in upper case first, then in lower case.
#pragma once

#include <string>
#include <string_view>

namespace zelvan::client {

struct ProxyEnvironment {
  std::string httpProxy;
  std::string httpsProxy;
  std::string noProxy;

  static ProxyEnvironment fromProcess();
};

// The proxy URL for `url`, or "" to connect directly. Never proxied:
// "localhost", loopback addresses, and hosts that NO_PROXY names. NO_PROXY is
// a comma-separated list of "*" (everything), IP addresses, CIDR ranges, and
// host names with an optional ":port"; "example.com", ".example.com" and
// "*.example.com" all cover the subdomains of example.com, and the first form
// also example.com itself. A proxy written without a scheme is taken as
// "http://".
std::string proxyForUrl(std::string_view url, const ProxyEnvironment& env);

}  // namespace zelvan::client

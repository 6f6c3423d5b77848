#include "client/proxy.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace zelvan::client {
namespace {

TEST(ProxyForUrl, Table) {
  struct Case {
    std::string name, url, noProxy, want;
  };
  const std::string hp = "http://hp:3128";
  const std::string sp = "http://sp:3128";
  const std::vector<Case> cases = {
      {"http uses HTTP_PROXY", "http://api.example.com/x", "", hp},
      {"https uses HTTPS_PROXY", "https://api.example.com/x", "", sp},
      {"localhost is direct", "https://localhost:8443/x", "", ""},
      {"loopback v4 is direct", "https://127.0.0.2/x", "", ""},
      {"loopback v6 is direct", "https://[::1]:1/x", "", ""},
      {"star", "https://a.example.com", " * ", ""},
      {"domain covers itself and subdomains", "https://example.com", "example.com", ""},
      {"domain covers subdomain", "https://a.b.example.com", "other.org, Example.COM", ""},
      {"domain is not a suffix match", "https://badexample.com", "example.com", sp},
      {"leading dot covers only subdomains", "https://example.com", ".example.com", sp},
      {"leading dot subdomain", "https://a.example.com", ".example.com", ""},
      {"star dot", "https://a.example.com", "*.example.com", ""},
      {"port must match", "https://example.com/x", "example.com:8443", sp},
      {"default port matches", "https://example.com/x", "example.com:443", ""},
      {"ip", "http://10.1.2.3:8080/", "10.1.2.3", ""},
      {"ip with other port", "http://10.1.2.3:8080/", "10.1.2.3:80", hp},
      {"cidr", "http://10.1.2.3/", "192.168.0.0/16,10.0.0.0/8", ""},
      {"cidr miss", "http://11.1.2.3/", "10.0.0.0/8", hp},
      {"v6 cidr", "https://[2001:db8::1]/", "2001:db8::/32", ""},
      {"ip entry does not cover names", "https://example.com", "93.184.216.34", sp},
      {"no scheme in url", "/relative", "", ""},
      // The host as the HTTP library connects to it, not as written.
      {"loopback in two parts", "http://127.1/", "", ""},
      {"loopback as one number", "http://2130706433/", "", ""},
      {"loopback with a hex part", "http://0x7f.0.0.1/", "", ""},
      {"loopback with an octal part", "http://0177.0.0.1/", "", ""},
      {"loopback with an escaped dot", "http://127%2e0.0.1/", "", ""},
      {"localhost with an escaped letter", "http://local%68ost/", "", ""},
      {"localhost as an absolute name", "http://localhost./", "", ""},
      {"an escaped dot in a NO_PROXY name", "https://internal%2eexample/x", "internal.example", ""},
      {"an escaped dot in a subdomain", "https://h.example%2eevil/", ".evil", ""},
      {"an escaped dot does not hide the real domain", "https://h.example%2eevil/", "h.example", sp},
      {"an absolute name matches its NO_PROXY entry", "https://a.example.com./", "example.com", ""},
      {"a number too large for IPv4 is a name", "http://4294967296/", "", hp},
  };
  ProxyEnvironment env{hp, sp, ""};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.noProxy = c.noProxy;
    EXPECT_EQ(proxyForUrl(c.url, env), c.want);
  }
}

TEST(ProxyForUrl, SchemeDefaultsToHttpAndEmptyMeansDirect) {
  EXPECT_EQ(proxyForUrl("https://a.example.com", {"", "proxy.local:8080", ""}), "http://proxy.local:8080");
  EXPECT_EQ(proxyForUrl("https://a.example.com", {"http://only-http:1", "", ""}), "");
  EXPECT_EQ(proxyForUrl("http://a.example.com", {"socks5://s:1080", "", ""}), "socks5://s:1080");
}

TEST(ProxyEnvironment, UpperCaseFirstThenLowerCase) {
  test::ScopedEnv env;
  env.withoutProxies()
      .set("HTTP_PROXY", "http://upper:1")
      .set("http_proxy", "http://lower:1")
      .set("https_proxy", "http://lower-s:1")
      .set("NO_PROXY", "")
      .set("no_proxy", "x.example");
  ProxyEnvironment e = ProxyEnvironment::fromProcess();
  EXPECT_EQ(e.httpProxy, "http://upper:1");
  EXPECT_EQ(e.httpsProxy, "http://lower-s:1");
  EXPECT_EQ(e.noProxy, "x.example");  // an empty upper-case value counts as unset
}

}  // namespace
}  // namespace zelvan::client

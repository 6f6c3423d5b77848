#include "client/url.h"

#include <gtest/gtest.h>

namespace zelvan::client {
namespace {

TEST(BaseUrl, PrefixAndTrailingSlashes) {
  struct Case {
    std::string host, want;
  };
  const std::vector<Case> cases = {
      {"zelvan.example.com", "https://zelvan.example.com"},
      {"zelvan.example.com///", "https://zelvan.example.com"},
      {"http://10.0.0.1:8080/", "http://10.0.0.1:8080"},
      {"https://h/base/", "https://h/base"},
      // Only the four lower-case letters are tested.
      {"httpbin.org", "httpbin.org"},
      {"HTTPS://h", "https://HTTPS://h"},
      {"htt", "https://htt"},
      {"", "https:"},
      {"/", "https:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(baseUrlFromHost(c.host), c.want);
  }
}

TEST(Escaping, PathSegmentAndQuery) {
  EXPECT_EQ(escapePathSegment("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(escapePathSegment("AZaz09-_.~$&+:=@"), "AZaz09-_.~$&+:=@");
  EXPECT_EQ(escapePathSegment("?#%{}/;,\"\xc3\xa9"), "%3F%23%25%7B%7D%2F%3B%2C%22%C3%A9");
  // Dot segments would be resolved away, steering the request to the parent.
  EXPECT_EQ(escapePathSegment("."), "%2E");
  EXPECT_EQ(escapePathSegment(".."), "%2E%2E");
  EXPECT_EQ(escapePathSegment("..."), "...");
  EXPECT_EQ(escapeQueryComponent("a b+c&d=e/~"), "a+b%2Bc%26d%3De%2F~");
  EXPECT_EQ(escapeQueryComponent("\xff"), "%FF");
  EXPECT_EQ(encodeQuery({}), "");
  EXPECT_EQ(encodeQuery({{"wait", "-1"}, {"dryRun", "true"}, {"Z", ""}, {"a b", "c d"}}),
            "Z=&a+b=c+d&dryRun=true&wait=-1");
}

TEST(ComposeUrl, Table) {
  struct Case {
    std::string name, base, path;
    std::map<std::string, std::string> params, query;
    std::string want;
  };
  const std::string b = "https://h:8443";
  const std::vector<Case> cases = {
      {"plain", b, "/api/v2/data", {}, {}, "https://h:8443/api/v2/data"},
      {"leading slash added", b, "api/v2/data", {}, {}, "https://h:8443/api/v2/data"},
      {"empty path", b, "", {}, {}, "https://h:8443"},
      {"base with path", "https://h/zelvan", "/api", {}, {}, "https://h/zelvan/api"},
      {"param one segment", b, "/api/v2/data/{key}", {{"key", "a b/c"}}, {}, "https://h:8443/api/v2/data/a%20b%2Fc"},
      {"param repeated", b, "/{k}/{k}", {{"k", "x"}}, {}, "https://h:8443/x/x"},
      {"param without value", b, "/api/{key}/{other}", {{"key", "k"}}, {}, "https://h:8443/api/k/%7Bother%7D"},
      {"param value with braces", b, "/{a}/{b}", {{"a", "{b}"}, {"b", "B"}}, {}, "https://h:8443/%7Bb%7D/B"},
      {"query sorted", b, "/x", {}, {{"wait", "-1"}, {"dryRun", "true"}}, "https://h:8443/x?dryRun=true&wait=-1"},
      {"query appended", b, "/x?a=1", {}, {{"b", "2"}}, "https://h:8443/x?a=1&b=2"},
      {"bare question mark", b, "/x?", {}, {{"b", "2"}}, "https://h:8443/x?b=2"},
      {"fragment stays last", b, "/x#frag", {}, {{"b", "2"}}, "https://h:8443/x?b=2#frag"},
      {"raw bytes escaped", b, "/a b/\xc3\xa9", {}, {}, "https://h:8443/a%20b/%C3%A9"},
      {"escapes kept", b, "/a%2Fb/100%", {}, {}, "https://h:8443/a%2Fb/100%25"},
      {"absolute path kept", b, "http://other:1/p/{k}", {{"k", "v w"}}, {{"q", "1"}}, "http://other:1/p/v%20w?q=1"},
      {"colon after slash is no scheme", b, "api/x:y", {}, {}, "https://h:8443/api/x:y"},
      {"a parameter never makes a relative path a URL", b, "h{k}", {{"k", "ttp:/x"}}, {}, "https://h:8443/http:%2Fx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(composeUrl(c.base, c.path, c.params, c.query), c.want);
  }
}

TEST(ContentTypes, JsonAndXml) {
  struct Case {
    std::string ct;
    bool json, xml;
  };
  const std::vector<Case> cases = {
      {"application/json", true, false},
      {"application/json; charset=utf-8", true, false},
      {"APPLICATION/JSON", true, false},
      {"text/json", true, false},
      {"application/problem+json; charset=utf-8", true, false},
      {"application/vnd.api+json", true, false},
      {"application/json-patch+json", true, false},
      {"application/json-seq", true, false},
      {"application/jsonx", false, false},
      {"application/json+x", false, false},
      {"text/html", false, false},
      {"text/plain; charset=utf-8", false, false},
      {"", false, false},
      {"application/xml", false, true},
      {"text/xml; charset=utf-8", false, true},
      {"application/atom+xml", false, true},
      {"application/xml-dtd", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ct);
    EXPECT_EQ(isJsonContentType(c.ct), c.json);
    EXPECT_EQ(isXmlContentType(c.ct), c.xml);
  }
}

TEST(UrlTarget, SchemeHostPort) {
  UrlTarget t;
  ASSERT_TRUE(parseUrlTarget("HTTPS://User:pw@Api.Example.com/x", t));
  EXPECT_EQ(t.scheme, "https");
  EXPECT_EQ(t.host, "api.example.com");
  EXPECT_EQ(t.port, "443");
  ASSERT_TRUE(parseUrlTarget("http://[::1]:8080?x", t));
  EXPECT_EQ(t.host, "::1");
  EXPECT_EQ(t.port, "8080");
  EXPECT_FALSE(parseUrlTarget("/relative", t));
  EXPECT_FALSE(parseUrlTarget("mailto:x@y", t));
}

// The host is the one the HTTP library connects to: escapes decoded, numeric
// IPv4 forms rewritten, one final dot left out; a host that cannot be one is
// refused, and an empty host stays empty (the transport refuses it).
TEST(UrlTarget, HostAsTheLibraryConnectsToIt) {
  struct Case {
    std::string url;
    bool ok;
    std::string host;
  };
  const std::vector<Case> cases = {
      {"https://h.example%2eevil/", true, "h.example.evil"},
      {"http://127.1/", true, "127.0.0.1"},
      {"http://2130706433:80/", true, "127.0.0.1"},
      {"http://0x7f.0.0.1/", true, "127.0.0.1"},
      {"http://0X7F.1/", true, "127.0.0.1"},
      {"http://0177.0.0.01/", true, "127.0.0.1"},
      {"http://127%2e0.0.1/", true, "127.0.0.1"},
      {"http://local%68ost/", true, "localhost"},
      {"http://LOCAL%48OST./", true, "localhost"},
      {"http://10.0.0.256/", true, "10.0.0.256"},
      {"http://1.2.3.4.5/", true, "1.2.3.4.5"},
      {"http://0x/", true, "0x"},
      {"http://08.1/", true, "08.1"},
      {"http://256.1/", true, "256.1"},
      {"http://[::1]./", true, "::1"},
      {"http:///h/", true, ""},
      {"http://a%2fb/", false, ""},
      {"http://a%00b/", false, ""},
      {"http://a%2/", false, ""},
      {"http://a%zz/", false, ""},
      {"http://a%0ab/", false, ""},
      {"http://a%25b/", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    UrlTarget t;
    ASSERT_EQ(parseUrlTarget(c.url, t), c.ok);
    if (c.ok) {
      EXPECT_EQ(t.host, c.host);
    }
  }
}

}  // namespace
}  // namespace zelvan::client

#include "client/client.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/strings.h"
#include "client/retry.h"
#include "support/certs.h"
#include "support/forward_proxy.h"
#include "support/hostile_server.h"
#include "support/net.h"
#include "support/private_loopback.h"
#include "support/scoped_env.h"
#include "support/test_server.h"

namespace zelvan::client {
namespace {

using test::RawServer;
using test::RecordedRequest;
using test::TestCerts;
using test::TestServer;

constexpr const char* kKey = "s3cr3t-key";

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.withoutProxies().unset("SSL_CERT_FILE").unset("SSL_CERT_DIR"); }

  void profile(std::string host, std::string key = kKey, bool ignoreTls = false, std::string externalTls = {}) {
    deps_.profile = {std::move(key), std::move(host), ignoreTls, std::move(externalTls)};
  }

  Result<Response> run(Request req) { return CreateClient(deps_).execute(req); }
  Result<Response> get(std::string path) { return run(Request{.method = "GET", .path = std::move(path)}); }

  // The error text of a request that must fail; the API key never shows.
  std::string failure(const Result<Response>& r) {
    if (r.ok()) {
      ADD_FAILURE() << "request succeeded with status " << r->status;
      return {};
    }
    std::string text = r.error().message();
    EXPECT_EQ(text.find(kKey), std::string::npos) << text;
    return text;
  }

  io::StringReader in_;
  Deps deps_{.in = &in_, .fs = fs::osFileSystem(), .transport = http::curlTransport()};
  test::ScopedEnv env_;
};

// A TLS server for one connection that picks HTTP/2 when the client offers
// it, and keeps what the client offered and the first bytes it sent after
// the handshake. (The scripted test server speaks HTTP/1.1 only.)
class AlpnProbe {
 public:
  explicit AlpnProbe(const TestCerts& certs) : ctx_(SSL_CTX_new(TLS_server_method())) {
    SSL_CTX_use_certificate_chain_file(ctx_, certs.chainFile().c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, certs.keyFile().c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_set_alpn_select_cb(ctx_, &AlpnProbe::select, this);
    fd_ = test::net::listenLoopback(port_);
    thread_ = std::thread([this] { serveOne(); });
  }
  ~AlpnProbe() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  int port() const { return port_; }
  // Call after the client is done.
  const std::vector<std::string>& offered() const { return offered_; }
  const std::string& firstBytes() const { return firstBytes_; }

 private:
  static int select(SSL*, const unsigned char** out, unsigned char* outLen, const unsigned char* in, unsigned inLen,
                    void* self) {
    auto* probe = static_cast<AlpnProbe*>(self);
    int chosen = SSL_TLSEXT_ERR_NOACK;
    for (unsigned i = 0; i < inLen; i += 1u + in[i]) {
      std::string proto(reinterpret_cast<const char*>(in + i + 1), in[i]);
      probe->offered_.push_back(proto);
      if (proto == "h2") {
        *out = in + i + 1;
        *outLen = in[i];
        chosen = SSL_TLSEXT_ERR_OK;
      }
    }
    return chosen;
  }

  void serveOne() {
    int conn = ::accept(fd_, nullptr, nullptr);
    if (conn < 0) return;
    timeval limit{5, 0};
    ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, conn);
    if (SSL_accept(ssl) == 1) {
      char buf[24];
      int n = 0;
      while (firstBytes_.size() < sizeof buf &&
             (n = SSL_read(ssl, buf, static_cast<int>(sizeof buf - firstBytes_.size()))) > 0) {
        firstBytes_.append(buf, static_cast<size_t>(n));
      }
    }
    SSL_free(ssl);
    ::close(conn);
  }

  SSL_CTX* ctx_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::string> offered_;
  std::string firstBytes_;
};

TEST_F(ClientTest, HostWithoutSchemeGetsHttpsAndLosesTrailingSlashes) {
  const TestCerts& certs = TestCerts::shared();
  TestServer srv(TestServer::Https(certs));
  srv.on("GET", "/api/v2/data/list").reply(200, R"({"a":1})", "application/json");
  profile("127.0.0.1:" + std::to_string(srv.port()) + "//", kKey, false, certs.rootFile());
  auto client = CreateClient(deps_);
  EXPECT_EQ(client.baseUrl(), "https://127.0.0.1:" + std::to_string(srv.port()));
  auto res = client.execute({.path = "api/v2/data/list"});
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"a":1})");
  EXPECT_EQ(res->header("content-type"), "application/json");
}

TEST_F(ClientTest, StandardHeaders) {
  TestServer srv;
  srv.on("*", "/h").reply(200);
  struct Case {
    std::string name, key;
    Request req;
    std::string wantAuthorization, wantUserAgent, wantAccept, wantContentType;
  };
  const std::vector<Case> cases = {
      {"key as stored", " k ", {.path = "/h"}, "Bearer  k", "zelvan/" ZELVAN_VERSION, "", ""},
      {"blank key sends none", " \t ", {.path = "/h"}, "", "zelvan/" ZELVAN_VERSION, "", ""},
      {"blank key keeps caller's header",
       "",
       {.path = "/h", .headers = {{"Authorization", "Basic x"}}},
       "Basic x",
       "zelvan/" ZELVAN_VERSION,
       "",
       ""},
      {"key replaces caller's header",
       "k",
       {.path = "/h", .headers = {{"authorization", "Basic x"}}},
       "Bearer k",
       "zelvan/" ZELVAN_VERSION,
       "",
       ""},
      {"caller's user agent", "k", {.path = "/h", .headers = {{"User-Agent", "mine/1"}}}, "Bearer k", "mine/1", "", ""},
      {"json content type sets Accept",
       "k",
       {.method = "POST", .path = "/h", .headers = {{"Content-Type", "application/json"}}, .body = "{}"},
       "Bearer k",
       "zelvan/" ZELVAN_VERSION,
       "application/json",
       "application/json"},
      {"xml content type sets Accept",
       "k",
       {.method = "PUT", .path = "/h", .headers = {{"Content-Type", "text/xml; charset=utf-8"}}, .body = "<a/>"},
       "Bearer k",
       "zelvan/" ZELVAN_VERSION,
       "text/xml; charset=utf-8",
       "text/xml; charset=utf-8"},
      {"other content type sets no Accept",
       "k",
       {.method = "POST", .path = "/h", .headers = {{"Content-Type", "text/plain"}}, .body = "x"},
       "Bearer k",
       "zelvan/" ZELVAN_VERSION,
       "",
       "text/plain"},
      {"caller's Accept wins",
       "k",
       {.method = "POST",
        .path = "/h",
        .headers = {{"Content-Type", "application/json"}, {"Accept", "text/plain"}},
        .body = "{}"},
       "Bearer k",
       "zelvan/" ZELVAN_VERSION,
       "text/plain",
       "application/json"},
      {"content type from the body sets no Accept",
       "k",
       {.method = "POST", .path = "/h", .body = "{}", .bodyContentType = "application/json"},
       "Bearer k",
       "zelvan/" ZELVAN_VERSION,
       "",
       "application/json"},
      {"body without any content type",
       "k",
       {.method = "POST", .path = "/h", .body = "a=b"},
       "Bearer k",
       "zelvan/" ZELVAN_VERSION,
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    profile(srv.url(), c.key);
    auto res = run(c.req);
    ASSERT_TRUE(res.ok()) << res.error().message();
    RecordedRequest r = srv.lastRequest();
    EXPECT_EQ(r.method, c.req.method);
    EXPECT_EQ(r.hasHeader("Authorization"), !c.wantAuthorization.empty());
    EXPECT_EQ(r.header("Authorization"), c.wantAuthorization);
    EXPECT_EQ(r.header("User-Agent"), c.wantUserAgent);
    EXPECT_EQ(r.header("Accept"), c.wantAccept);
    EXPECT_EQ(r.header("Content-Type"), c.wantContentType);
    EXPECT_FALSE(r.hasHeader("Expect"));
    EXPECT_EQ(r.body, c.req.body.value_or(""));
  }
}

TEST_F(ClientTest, MethodsAndBodies) {
  TestServer srv;
  srv.on("*", "/m").reply(200, "payload", "text/plain");
  profile(srv.url());
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "HEAD"}) {
    SCOPED_TRACE(method);
    auto res = run({.method = method, .path = "/m"});
    ASSERT_TRUE(res.ok()) << res.error().message();
    RecordedRequest r = srv.lastRequest();
    EXPECT_EQ(r.method, method);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(res->body, std::string(method) == "HEAD" ? "" : "payload");
    // A method that carries a body announces an empty one.
    bool bodyMethod = std::string(method) == "POST" || std::string(method) == "PUT" || std::string(method) == "PATCH";
    EXPECT_EQ(r.header("Content-Length"), bodyMethod ? "0" : "");
  }
  // A body is sent byte for byte, also with methods that rarely carry one.
  const std::string bytes("a\0b\xff", 4);
  ASSERT_TRUE(run({.method = "DELETE", .path = "/m", .body = bytes}).ok());
  EXPECT_EQ(srv.lastRequest().body, bytes);
  ASSERT_TRUE(run({.method = "GET", .path = "/m", .body = bytes}).ok());
  EXPECT_EQ(srv.lastRequest().header("Content-Length"), "4");  // the test server reads no GET bodies
}

TEST_F(ClientTest, UrlComposition) {
  TestServer srv;
  srv.on("DELETE", "/base/api/v2/data/a%20b%2Fc").reply(200);
  srv.on("GET", "/base/api/v2/data/list/%7Bkey%7D").reply(200);
  profile(srv.url("/base/"));
  ASSERT_TRUE(run({.method = "DELETE",
                   .path = "/api/v2/data/{key}",
                   .pathParams = {{"key", "a b/c"}},
                   .query = {{"dryRun", "true"}, {"a b", "x&y"}}})
                  .ok());
  EXPECT_EQ(srv.lastRequest().query, "a+b=x%26y&dryRun=true");
  ASSERT_TRUE(run({.path = "/api/v2/data/list/{key}"}).ok());
  EXPECT_EQ(srv.lastRequest().query, "");
}

TEST_F(ClientTest, ErrorAnswers) {
  TestServer srv;
  struct Case {
    std::string name;
    int status;
    std::string contentType, body;
    // Expected outcome: the record's fields, or an error text (exact, or a
    // part of it when `partial`), or success.
    std::optional<ZelvanError> record;
    std::string text;
    bool partial = false;
  };
  const std::string unknown = "Unknown error occurred making request to " + srv.url("/e?a=1&b=x+y");
  const std::string hint(kInvalidKeyHint);
  const std::vector<Case> cases = {
      {"record stating 401 gets the hint", 500, "application/json",
       R"({"statusCode":401,"error":"Unauthorized","message":"token expired"})",
       ZelvanError(401, "Unauthorized", "token expired" + hint), ""},
      {"record of a 400", 400, "application/json; charset=utf-8",
       R"({"statusCode":400,"error":"Bad Request","message":"no such key","other":[1,2]})",
       ZelvanError(400, "Bad Request", "no such key"), ""},
      {"problem+json with charset", 422, "application/problem+json; charset=utf-8",
       R"({"statusCode":422,"message":"invalid"})", ZelvanError(422, "", "invalid"), ""},
      {"keys matched without regard to case", 404, "application/json", R"({"StatusCode":404,"MESSAGE":"gone"})",
       ZelvanError(404, "", "gone"), ""},
      {"401 with html", 401, "text/html", "<html>denied</html>", std::nullopt, unknown},
      {"no content type", 500, "", R"({"statusCode":500})", std::nullopt, unknown},
      {"xml is not decoded", 500, "application/xml", "<error/>", std::nullopt, unknown},
      {"record without statusCode", 400, "application/json", R"({"message":"m"})", std::nullopt, unknown},
      {"record stating a success code", 500, "application/json", R"({"statusCode":200,"message":"m"})", std::nullopt,
       unknown},
      {"null body", 500, "application/json", "null", std::nullopt, unknown},
      {"empty json body", 404, "application/json", "", std::nullopt, "unexpected end of JSON input"},
      {"invalid json body", 500, "application/json", "{\"statusCode\":", std::nullopt, "unexpected end of JSON input"},
      {"not json at all", 502, "application/json", "<html>", std::nullopt, "invalid character '<'", true},
      {"statusCode as a string", 400, "application/json", R"({"statusCode":"400"})", std::nullopt,
       "cannot unmarshal string", true},
      {"array body", 400, "application/json", "[1]", std::nullopt, "cannot unmarshal array", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::Reply reply{c.status, c.body, {}};
    if (!c.contentType.empty()) reply.headers.emplace_back("Content-Type", c.contentType);
    srv.on("GET", "/e").reply(reply);
    profile(srv.url());
    auto res = run({.path = "/e", .query = {{"b", "x y"}, {"a", "1"}}});
    std::string text = failure(res);
    if (res.ok()) continue;
    const auto* record = res.error().as<ZelvanError>();
    if (c.record) {
      ASSERT_NE(record, nullptr) << text;
      EXPECT_EQ(record->StatusCode, c.record->StatusCode);
      EXPECT_EQ(record->ResponseError, c.record->ResponseError);
      EXPECT_EQ(record->Message, c.record->Message);
      EXPECT_EQ(text, "status code: " + std::to_string(c.record->StatusCode) + "\tmessage: " + c.record->Message);
    } else {
      EXPECT_EQ(record, nullptr);
      if (c.partial) {
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
      } else if (c.text == unknown) {
        // The unknown error's line, then what the server answered.
        EXPECT_EQ(text, c.text + "\nThe server answered " + std::to_string(c.status) + " " +
                            std::string(http::reasonOf(c.status)) + ".");
      } else {
        EXPECT_EQ(text, c.text);
      }
    }
  }
}

TEST_F(ClientTest, SuccessAnswersAreNeverDecoded) {
  TestServer srv;
  srv.on("GET", "/ok").reply(200, "{not json", "application/json");
  srv.on("GET", "/none").reply(204, "", "application/json");
  srv.on("GET", "/moved").reply(302, "", "application/json");  // a redirect without Location
  profile(srv.url());
  auto ok = get("/ok");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->body, "{not json");
  auto none = get("/none");
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_EQ(none->status, 204);
  auto moved = get("/moved");
  ASSERT_TRUE(moved.ok()) << moved.error().message();
  EXPECT_EQ(moved->status, 302);
}

TEST_F(ClientTest, TlsTrust) {
  const TestCerts& certs = TestCerts::shared();
  TestCerts other;  // an unrelated chain
  TestServer srv(TestServer::Https(certs));
  srv.on("GET", "/t").reply(200, "trusted");
  const std::string keyBlock = "-----BEGIN PRIVATE KEY-----\nAAEC\n-----END PRIVATE KEY-----\n";
  const std::string fifo = certs.dir() + "/roots.fifo";
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string oversized =
      certs.writeFile("oversized.pem", certs.rootPem() + std::string(client::kExternalTlsLimit, '#'));
  struct Case {
    std::string name;
    bool ignore;
    std::string file;         // external_tls
    std::string systemRoots;  // SSL_CERT_FILE
    bool ok;
  };
  const std::vector<Case> cases = {
      {"ignore", true, "", "", true},
      {"ignore wins over a file, which is not read", true, "/no/such/file.pem", "", true},
      {"the server's root", false, certs.rootFile(), "", true},
      {"an intermediate as root", false, certs.intermediateFile(), "", true},
      {"two roots and a key block", false,
       certs.writeFile("mixed.pem", other.rootPem() + keyBlock + certs.rootPem() + "trailing words\n"), "", true},
      {"unrelated roots are refused even when the system trusts the server", false,
       certs.writeFile("unrelated.pem", other.rootPem() + keyBlock + other.intermediatePem()), certs.rootFile(), false},
      {"a leaf alone does not make a chain", false, other.leafFile(), "", false},
      {"unreadable file", false, certs.dir() + "/missing.pem", certs.rootFile(), false},
      {"file without certificates", false, certs.writeFile("empty.pem", "nothing here\n"), "", false},
      {"a FIFO is not waited for", false, fifo, certs.rootFile(), false},
      {"a device is not read", false, "/dev/zero", certs.rootFile(), false},
      {"a file over the limit is not read", false, oversized, certs.rootFile(), false},
      {"invalid certificate block", false,
       certs.writeFile("bad.pem", "-----BEGIN CERTIFICATE-----\nAAECAwQF\n-----END CERTIFICATE-----\n"), "", false},
      {"blank file name means system roots", false, "  ", certs.rootFile(), true},
      {"system roots without the server's", false, "", "", false},
      {"system roots with the server's", false, "", certs.rootFile(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv env;
    // The system's roots replaced by the given file alone.
    if (!c.systemRoots.empty()) env.set("SSL_CERT_FILE", c.systemRoots).set("SSL_CERT_DIR", certs.dir() + "/none");
    profile(srv.url(), kKey, c.ignore, c.file);
    auto res = get("/t");
    if (c.ok) {
      ASSERT_TRUE(res.ok()) << res.error().message();
      EXPECT_EQ(res->body, "trusted");
    } else {
      std::string text = failure(res);
      EXPECT_NE(text.find("Get \"" + srv.url("/t") + "\": "), std::string::npos) << text;
      EXPECT_NE(text.find("certificate"), std::string::npos) << text;
    }
  }
}

TEST_F(ClientTest, TrustIsNotCarriedOverByPooledConnections) {
  const TestCerts& certs = TestCerts::shared();
  TestServer srv(TestServer::Https(certs));
  srv.on("GET", "/t").reply(200);
  profile(srv.url(), kKey, true);
  ASSERT_TRUE(get("/t").ok());
  // Same thread, same server, next client without the trust choices.
  profile(srv.url());
  EXPECT_NE(failure(get("/t")).find("certificate"), std::string::npos);
  profile(srv.url(), kKey, false, certs.rootFile());
  ASSERT_TRUE(get("/t").ok());
  TestCerts other;
  profile(srv.url(), kKey, false, other.rootFile());
  EXPECT_NE(failure(get("/t")).find("certificate"), std::string::npos);
}

TEST_F(ClientTest, ConnectionsArePooledAcrossClients) {
  const TestCerts& certs = TestCerts::shared();
  TestServer srv(TestServer::Https(certs));
  srv.on("GET", "/p").reply(200);
  profile(srv.url(), kKey, false, certs.rootFile());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(get("/p").ok());
  auto requests = srv.requests();
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& r : requests) EXPECT_EQ(r.remotePort, requests[0].remotePort);
}

TEST_F(ClientTest, OffersHttp2AndSpeaksItWhenChosen) {
  const TestCerts& certs = TestCerts::shared();
  std::vector<std::string> offered;
  std::string firstBytes;
  {
    AlpnProbe probe(certs);
    profile("https://localhost:" + std::to_string(probe.port()), kKey, false, certs.rootFile());
    EXPECT_FALSE(get("/x").ok());  // the probe hangs up after the preface
    offered = probe.offered();
    firstBytes = probe.firstBytes();
  }
  EXPECT_EQ(offered, (std::vector<std::string>{"h2", "http/1.1"}));
  EXPECT_EQ(firstBytes, "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
}

TEST_F(ClientTest, CertificateFileIsReadThroughTheFileSystemSeam) {
  const TestCerts& certs = TestCerts::shared();
  TestServer srv(TestServer::Https(certs));
  srv.on("GET", "/t").reply(200);
  auto memory = fs::memoryFileSystem();
  ASSERT_TRUE(memory->mkdirAll("/certs", 0700).ok());
  ASSERT_TRUE(memory->writeFile("/certs/root.pem", certs.rootPem(), 0600, false).ok());
  deps_.fs = memory;
  profile(srv.url(), kKey, false, "/certs/root.pem");
  auto res = get("/t");
  EXPECT_TRUE(res.ok()) << res.error().message();
}

TEST_F(ClientTest, GzipAnswers) {
  TestServer srv;
  const std::string big(200000, 'z');
  srv.on("GET", "/gz").reply(200, big, "text/plain").gzip();
  srv.on("GET", "/gz-error").reply(500, R"({"statusCode":503,"message":"busy"})", "application/json").gzip();
  srv.on("GET", "/broken").reply(200, "this is not gzip", "text/plain").header("Content-Encoding", "gzip");
  profile(srv.url());

  auto res = get("/gz");
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->body, big);
  EXPECT_EQ(res->header("Content-Encoding"), "");
  EXPECT_EQ(srv.lastRequest().header("Accept-Encoding"), "gzip");

  auto err = get("/gz-error");
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message(), "status code: 503\tmessage: busy");

  EXPECT_EQ(failure(get("/broken")).rfind("Get \"" + srv.url("/broken") + "\": ", 0), 0u);

  // A caller that asks for an encoding itself gets the bytes as sent.
  auto raw = run({.path = "/gz", .headers = {{"Accept-Encoding", "gzip"}}});
  ASSERT_TRUE(raw.ok()) << raw.error().message();
  EXPECT_EQ(raw->body, test::gzipBytes(big));
  EXPECT_EQ(raw->header("Content-Encoding"), "gzip");
}

TEST_F(ClientTest, RedirectsAreFollowedAtMostTenTimes) {
  TestServer srv;
  srv.on("GET", "/r/*").handle([&](const RecordedRequest& r) {
    int n = std::stoi(r.path.substr(3));
    if (n == 0) return test::Reply{200, "arrived", {}};
    return test::Reply{302, "", {{"Location", "/r/" + std::to_string(n - 1)}}};
  });
  profile(srv.url());
  auto ten = get("/r/10");
  ASSERT_TRUE(ten.ok()) << ten.error().message();
  EXPECT_EQ(ten->body, "arrived");
  EXPECT_EQ(failure(get("/r/11")), "Get \"" + srv.url("/r/1") + "\": stopped after 10 redirects");
}

TEST_F(ClientTest, RedirectMethods) {
  TestServer srv;
  srv.on("POST", "/see-other").redirect(303, "/target");
  srv.on("POST", "/found").redirect(302, "/target");
  srv.on("POST", "/temporary").redirect(307, "/target");
  srv.on("PUT", "/moved").redirect(301, "/target");
  srv.on("PUT", "/permanent").redirect(308, "/target");
  srv.on("DELETE", "/found").redirect(302, "/target");
  srv.on("GET", "/found").redirect(302, "/target");
  srv.on("HEAD", "/see-other").redirect(303, "/target");
  srv.on("*", "/target").reply(200, "done");
  profile(srv.url());
  // A redirect that would turn the request into a GET, or drop its body,
  // is not followed: the change would be reported done without being made.
  struct Case {
    std::string method, path;
    bool withBody;
    std::string wantError;  // empty: followed, keeping method and body
  };
  const std::vector<Case> cases = {
      {"POST", "/see-other", true,
       "redirect 303 to \"" + srv.url("/target") +
           "\" not followed: the POST would be sent again as a GET without its body"},
      {"POST", "/found", true,
       "redirect 302 to \"" + srv.url("/target") +
           "\" not followed: the POST would be sent again as a GET without its body"},
      {"PUT", "/moved", true,
       "redirect 301 to \"" + srv.url("/target") +
           "\" not followed: the PUT would be sent again as a GET without its body"},
      {"DELETE", "/found", false,
       "redirect 302 to \"" + srv.url("/target") + "\" not followed: the DELETE would be sent again as a GET"},
      {"POST", "/temporary", true, ""},
      {"PUT", "/permanent", true, ""},
      {"GET", "/found", false, ""},
      {"HEAD", "/see-other", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const size_t before = srv.requests().size();
    Request req{.method = c.method, .path = c.path};
    if (c.withBody) {
      req.headers = {{"Content-Type", "application/json"}};
      req.body = "{\"k\":1}";
    }
    auto res = run(req);
    if (!c.wantError.empty()) {
      std::string op = c.method.substr(0, 1) + toLower(c.method.substr(1));
      EXPECT_EQ(failure(res), op + " \"" + srv.url(c.path) + "\": " + c.wantError);
      EXPECT_EQ(srv.requests().size(), before + 1) << "the redirect was followed";
      continue;
    }
    ASSERT_TRUE(res.ok()) << res.error().message();
    RecordedRequest r = srv.lastRequest();
    EXPECT_EQ(r.path, "/target");
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.body, c.withBody ? "{\"k\":1}" : "");
    EXPECT_EQ(r.header("Content-Type"), c.withBody ? "application/json" : "");
    EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kKey);
  }
}

TEST_F(ClientTest, RedirectsKeepTheKeyOnlyOnTheSameHostOrItsSubdomains) {
  TestServer srv;
  TestServer elsewhere;  // same host, another port
  elsewhere.on("GET", "/port").reply(200);
  srv.on("GET", "/to-ip").redirect(302, srv.url("/landed"));
  srv.on("GET", "/to-sub").redirect(302, srv.urlWithHost("sub.localhost", "/landed"));
  srv.on("GET", "/to-self").redirect(302, "/landed");
  srv.on("GET", "/to-port").redirect(302, elsewhere.urlWithHost("localhost", "/port"));
  srv.on("GET", "/away-and-back").redirect(302, srv.url("/back"));
  srv.on("GET", "/back").redirect(302, srv.urlWithHost("localhost", "/landed"));
  srv.on("GET", "/landed").reply(200);
  profile(srv.urlWithHost("localhost"));
  struct Case {
    std::string path;
    bool keeps;
  };
  for (const Case& c :
       std::vector<Case>{{"/to-self", true}, {"/to-sub", true}, {"/to-ip", false}, {"/away-and-back", false}}) {
    SCOPED_TRACE(c.path);
    auto res = run({.path = c.path, .headers = {{"Cookie", "c=1"}, {"X-Other", "kept"}}});
    ASSERT_TRUE(res.ok()) << res.error().message();
    RecordedRequest r = srv.lastRequest();
    EXPECT_EQ(r.path, "/landed");
    EXPECT_EQ(r.hasHeader("Authorization"), c.keeps);
    EXPECT_EQ(r.hasHeader("Cookie"), c.keeps);
    EXPECT_EQ(r.header("X-Other"), "kept");
  }
  ASSERT_TRUE(get("/to-port").ok());
  EXPECT_FALSE(elsewhere.lastRequest().hasHeader("Authorization"));
}

TEST(RedirectCredentials, Rules) {
  struct Case {
    std::string from, to;
    bool keeps;
  };
  const std::vector<Case> cases = {
      {"https://a.example.com/x", "https://a.example.com/y", true},
      {"https://example.com/x", "https://api.example.com/y", true},
      {"https://EXAMPLE.com/x", "https://api.example.COM:443/y", true},
      {"https://api.example.com/x", "https://example.com/y", false},
      {"https://example.com/x", "https://badexample.com/y", false},
      {"https://example.com/x", "http://example.com/y", false},
      {"https://example.com:8443/x", "http://example.com:8443/y", false},
      {"http://example.com/x", "https://example.com/y", false},  // another port
      {"http://example.com:8080/x", "https://example.com:8080/y", true},
      {"https://1.2.3.4/x", "https://5.1.2.3.4/y", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    EXPECT_EQ(http::mayForwardCredentials(c.from, c.to), c.keeps);
  }
}

TEST_F(ClientTest, ProxiesFromTheEnvironment) {
  const TestCerts& certs = TestCerts::shared();
  TestServer plain;
  TestServer secure(TestServer::Https(certs));
  plain.on("GET", "/p").reply(200, "via proxy");
  secure.on("GET", "/s").reply(200, "via tunnel");
  test::ForwardProxy plainProxy(plain.port());
  test::ForwardProxy secureProxy(secure.port());
  env_.set("HTTP_PROXY", plainProxy.url()).set("https_proxy", secureProxy.url());

  profile("http://api.zelvan.test:" + std::to_string(plain.port()));
  auto res = get("/p?x=1");
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->body, "via proxy");
  ASSERT_EQ(plainProxy.requestLines().size(), 1u);
  EXPECT_EQ(plainProxy.requestLines()[0], "GET " + plain.urlWithHost("api.zelvan.test", "/p?x=1") + " HTTP/1.1");
  EXPECT_EQ(plain.lastRequest().header("Authorization"), std::string("Bearer ") + kKey);

  profile("api.zelvan.test:" + std::to_string(secure.port()), kKey, false, certs.rootFile());
  res = get("/s");
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->body, "via tunnel");
  ASSERT_EQ(secureProxy.requestLines().size(), 1u);
  EXPECT_EQ(secureProxy.requestLines()[0], "CONNECT api.zelvan.test:" + std::to_string(secure.port()) + " HTTP/1.1");

  // Loopback and NO_PROXY hosts go direct.
  profile(plain.url());
  ASSERT_TRUE(get("/p").ok());
  env_.set("no_proxy", "example.org, localhost");
  profile(plain.urlWithHost("sub.localhost"));
  ASSERT_TRUE(get("/p").ok());
  EXPECT_EQ(plainProxy.requestLines().size(), 1u);
  EXPECT_EQ(plain.requests().size(), 3u);
}

TEST_F(ClientTest, ClientsBuiltAndUsedConcurrently) {
  const TestCerts& certs = TestCerts::shared();
  TestServer srv(TestServer::Https(certs));
  srv.on("GET", "/c/*").reply(200, "ok");
  constexpr int kThreads = 8;
  constexpr int kRequests = 10;
  // Half the workers trust the server's root, half skip verification: each
  // request must be judged by its own client's choice.
  profile(srv.url(), kKey, false, certs.rootFile());
  config::ZelvanConfig ignoring = {kKey, srv.url(), true, ""};
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      io::StringReader in;
      Deps own = deps_;
      own.in = &in;
      for (int i = 0; i < kRequests; ++i) {
        ZelvanClient client = t % 2 == 0 ? CreateClient(own)
                                         : ZelvanClient(own, srv.url(), ignoring.APIKey,
                                                        http::TlsConfig{http::TlsTrust::Ignore, nullptr});
        auto res = client.execute({.path = "/c/" + std::to_string(t)});
        if (!res.ok() || res->body != "ok") ++failures;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(srv.requests().size(), static_cast<size_t>(kThreads * kRequests));
}

TEST_F(ClientTest, TransportFailures) {
  test::net::ClosedPort closed;
  RawServer cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part");
  RawServer garbage("this is not HTTP at all\r\n\r\n");
  struct Case {
    std::string name, host, path, want;
  };
  const std::string refused = closed.url();
  const std::vector<Case> cases = {
      {"refused", refused, "/x", "Get \"" + refused + "/x\": "},
      {"closed mid-answer", cut.url(), "/x", "Get \"" + cut.url("/x") + "\": "},
      {"not HTTP", garbage.url(), "/x", "Get \"" + garbage.url("/x") + "\": "},
      {"empty host", "", "/x", "Get \"https:/x\": no host in request URL"},
      {"host starting with http but no scheme", "httpbin.test", "/x",
       "Get \"httpbin.test/x\": unsupported protocol scheme \"\""},
      {"other scheme in the path", cut.url(), "ftp://127.0.0.1/x",
       "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    profile(c.host);
    std::string text = failure(get(c.path));
    EXPECT_EQ(text.rfind(c.want, 0), 0u) << text;
  }
}

TEST_F(ClientTest, InvalidHeadersAreRefusedBeforeSending) {
  TestServer srv;
  profile(srv.url());
  EXPECT_EQ(failure(run({.path = "/x", .headers = {{"Bad Name", "v"}}})),
            "Get \"" + srv.url("/x") + "\": invalid header field name \"Bad Name\"");
  EXPECT_EQ(failure(run({.path = "/x", .headers = {{"X-Split", "a\r\nInjected: 1"}}})),
            "Get \"" + srv.url("/x") + "\": invalid header field value for \"X-Split\"");
  EXPECT_EQ(failure(run({.method = "GE T", .path = "/x"})), "Ge t \"" + srv.url("/x") + "\": invalid method \"GE T\"");
  EXPECT_TRUE(srv.requests().empty());
}

TEST_F(ClientTest, TlsHandshakeTimeout) {
  RawServer silent("", RawServer::Mode::Silent);
  http::setTlsHandshakeTimeoutForTesting(std::chrono::milliseconds(300));
  profile("https://127.0.0.1:" + std::to_string(silent.port()), kKey, true);
  auto start = std::chrono::steady_clock::now();
  std::string text = failure(get("/x"));
  http::setTlsHandshakeTimeoutForTesting(std::chrono::seconds(10));
  EXPECT_EQ(text, "Get \"https://127.0.0.1:" + std::to_string(silent.port()) + "/x\": TLS handshake timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(ClientTest, LargeBodiesBothWays) {
  TestServer srv;
  std::string big(8 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 % 251);
  srv.on("POST", "/big").handle([](const RecordedRequest& r) { return test::Reply{200, r.body, {}}; });
  profile(srv.url());
  auto res = run({.method = "POST", .path = "/big", .body = big});
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_TRUE(res->body == big) << "echoed " << res->body.size() << " bytes";
}

TEST_F(ClientTest, ReadFile) {
  auto memory = fs::memoryFileSystem();
  ASSERT_TRUE(memory->mkdirAll("/req", 0700).ok());
  ASSERT_TRUE(memory->writeFile("/req/data.yaml", "name: x\n", 0600, false).ok());
  io::StringReader input("from stdin");
  deps_.fs = memory;
  deps_.in = &input;
  ZelvanClient client = CreateClient(deps_);
  auto file = client.ReadFile("/req/data.yaml");
  ASSERT_TRUE(file.ok()) << file.error().message();
  EXPECT_EQ(*file, "name: x\n");
  auto stdinText = client.ReadFile("-");
  ASSERT_TRUE(stdinText.ok());
  EXPECT_EQ(*stdinText, "from stdin");
  EXPECT_FALSE(client.ReadFile("/req/missing.yaml").ok());
  EXPECT_FALSE(client.ReadFile("./-").ok());
}

// Answers are capped after decompression: reading stops as soon as the
// limit is passed, whatever the server announced or keeps sending.
TEST_F(ClientTest, AnswersLargerThanTheLimitEndTheRequestAtOnce) {
  constexpr uint64_t kLimit = 1 << 20;
  http::setAnswerLimitForTesting(kLimit);
  using Connection = test::HostileServer::Connection;
  struct Case {
    std::string name;
    std::function<void(Connection&)> script;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"gzip bomb without end",
       [](Connection& c) {
         c.write("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n");
         c.sendGzipZeros(0);
       },
       false},
      {"gzip answer of the limit's size",
       [](Connection& c) {
         c.write("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n");
         c.sendGzipZeros(kLimit);
       },
       true},
      {"chunked body without end",
       [](Connection& c) {
         c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
         c.sendChunked(0);
       },
       false},
      {"chunked body of the limit's size",
       [](Connection& c) {
         c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
         c.sendChunked(kLimit);
       },
       true},
      {"length beyond the limit",
       [](Connection& c) {
         c.write("HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\n\r\n");
         c.sendChunked(0);  // raw bytes would do as well: nothing may be read
       },
       false},
      {"error answer without end",
       [](Connection& c) {
         c.write("HTTP/1.1 500 Oops\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{\"message\":\"");
         c.sendChunked(0);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::HostileServer srv(c.script);
    profile(srv.url());
    auto start = std::chrono::steady_clock::now();
    auto res = get("/x");
    if (c.fits) {
      ASSERT_TRUE(res.ok()) << res.error().message();
      EXPECT_EQ(res->body.size(), kLimit);
      continue;
    }
    EXPECT_EQ(failure(res), "Get \"" + srv.url("/x") + "\": the answer exceeds the size limit of 1 MiB");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The client went away: the server's writes fail soon after the limit.
    EXPECT_TRUE(srv.waitIdle(10000)) << "the client kept the connection open";
    EXPECT_LT(srv.bytesSent(), uint64_t{256} << 20);
  }
  http::setAnswerLimitForTesting(http::kAnswerLimit);
}

// A server that goes silent is probed: while its machine answers the probes
// the request waits as long as it takes; once the path to it is dead, the
// request ends with an error instead of hanging. (No FIN or reset arrives:
// the namespace's loopback interface is switched off under the connection.)
TEST_F(ClientTest, KeepAliveProbesEndRequestsWhosePeerVanished) {
  http::setKeepAliveForTesting(std::chrono::seconds(1), std::chrono::seconds(1), 2);
  std::string skipped;
  std::string slowResult;
  std::string vanishedError;
  std::chrono::steady_clock::duration vanishedAfter{};
  std::thread isolated([&] {
    test::PrivateLoopback net;
    if (!net.ok()) {
      skipped = net.why();
      return;
    }
    {
      test::HostileServer slow([](test::HostileServer::Connection& c) {
        // Silent until the client has probed three times: two unanswered
        // probes would have ended its request before the third.
        EXPECT_TRUE(c.waitForSegments(3, 20000)) << "no keep-alive probes";
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nlate");
      });
      profile(slow.url());
      auto res = get("/slow");
      slowResult = res.ok() ? res->body : "error: " + res.error().message();
    }
    test::HostileServer vanishing([&net](test::HostileServer::Connection& c) {
      net.setUp(false);
      (void)c.readRest(30000);
    });
    profile(vanishing.url());
    auto start = std::chrono::steady_clock::now();
    auto res = get("/vanish");
    vanishedAfter = std::chrono::steady_clock::now() - start;
    vanishedError = res.ok() ? "" : res.error().message();
    net.setUp(true);
  });
  isolated.join();
  http::setKeepAliveForTesting(std::chrono::seconds(60), std::chrono::seconds(20), 3);
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  EXPECT_EQ(slowResult, "late");
  EXPECT_EQ(vanishedError.rfind("Get \"http://127.0.0.1:", 0), 0u) << vanishedError;
  EXPECT_NE(vanishedError.find("/vanish\": "), std::string::npos) << vanishedError;
  EXPECT_LT(vanishedAfter, std::chrono::seconds(20));
}

}  // namespace
}  // namespace zelvan::client

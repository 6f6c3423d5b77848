// The certificate probe: where it connects, what it reads from a server's
// handshake, and that a host that never answers cannot hold it.
#include "client/tls_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "support/certs.h"
#include "support/net.h"
#include "support/test_server.h"

namespace zelvan::client {
namespace {

using ::testing::StartsWith;

TEST(ProbeTarget, HostAndPortOfWhatTheUserTyped) {
  struct Case {
    std::string typed, host, port;
  };
  const std::vector<Case> cases = {
      {"zelvan.example", "zelvan.example", "443"},
      {"zelvan.example:8443", "zelvan.example", "8443"},
      {"zelvan.example:", "zelvan.example", "443"},
      {"https://zelvan.example", "zelvan.example", "443"},
      // 443 whenever the URL names no port, whatever its scheme.
      {"http://zelvan.example", "zelvan.example", "443"},
      {"https://zelvan.example:9000/api/v2?x=1#f", "zelvan.example", "9000"},
      {"https://user:secret@zelvan.example:9000/", "zelvan.example", "9000"},
      {"https://[::1]:8443", "::1", "8443"},
      {"[fe80::1]", "fe80::1", "443"},
      {"127.0.0.1:00080", "127.0.0.1", "80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    auto got = probeTarget(c.typed);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->host, c.host);
    EXPECT_EQ(got->port, c.port);
  }
}

TEST(ProbeTarget, TextsThatAreNoUsableUrl) {
  struct Case {
    std::string typed, error;
  };
  const std::vector<Case> cases = {
      {"zelvan.example:abc", R"(parse "https://zelvan.example:abc": invalid port ":abc" after host)"},
      {"zelvan.example:0", R"(parse "https://zelvan.example:0": invalid port ":0" after host)"},
      {"zelvan.example:65536", R"(parse "https://zelvan.example:65536": invalid port ":65536" after host)"},
      {"zelvan.example:99999999999",
       R"(parse "https://zelvan.example:99999999999": invalid port ":99999999999" after host)"},
      {"[::1", R"(parse "https://[::1": missing ']' in host)"},
      {"[::1]x", R"(parse "https://[::1]x": invalid port "x" after host)"},
      {"https://", R"(parse "https:": missing host)"},
      {"http:zelvan.example", R"(parse "http:zelvan.example": missing host)"},
      {"https:///path", R"(parse "https:///path": missing host)"},
      {"zelvan example", R"(parse "https://zelvan example": invalid character " " in host name)"},
      {"http+x!://h", R"(parse "http+x!://h": invalid scheme)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    auto got = probeTarget(c.typed);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.error);
  }
}

std::chrono::year_month_day notAfterOf(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  std::tm tm{};
  if (cert == nullptr || ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) != 1) ADD_FAILURE() << "bad test certificate";
  X509_free(cert);
  return std::chrono::year_month_day{std::chrono::year{tm.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
}

TEST(FetchPeerCertificates, ReadsTheChainTheServerPresents) {
  const test::TestCerts& certs = test::TestCerts::shared();
  test::TestServer srv(test::TestServer::Https(certs));
  // By address (no server name sent) and by name.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto chain = fetchPeerCertificates({host, std::to_string(srv.port())}, std::chrono::seconds(10));
    ASSERT_TRUE(chain.ok()) << chain.error().message();
    ASSERT_EQ(chain->size(), 2u);
    const PeerCertificate& leaf = (*chain)[0];
    EXPECT_EQ(leaf.issuerName, "CN=Zelvan Test Intermediate,O=Zelvan Test");
    EXPECT_EQ(leaf.issuerCommonName, "Zelvan Test Intermediate");
    EXPECT_EQ(leaf.notAfter, notAfterOf(certs.leafPem()));
    const PeerCertificate& intermediate = (*chain)[1];
    EXPECT_THAT(intermediate.issuerName, StartsWith("CN=Zelvan Test Root "));
    EXPECT_THAT(intermediate.issuerName, ::testing::EndsWith(",O=Zelvan Test"));
    EXPECT_THAT(intermediate.issuerCommonName, StartsWith("Zelvan Test Root "));
    EXPECT_EQ(intermediate.notAfter, notAfterOf(certs.intermediatePem()));
  }
}

TEST(FetchPeerCertificates, ASilentHostRunsIntoTheTimeLimit) {
  test::RawServer silent("", test::RawServer::Mode::Silent);
  const auto start = std::chrono::steady_clock::now();
  auto chain = fetchPeerCertificates({"127.0.0.1", std::to_string(silent.port())}, std::chrono::milliseconds(300));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(chain.ok());
  EXPECT_EQ(chain.error().message(),
            "TLS handshake with 127.0.0.1:" + std::to_string(silent.port()) + ": no answer within 300ms");
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(FetchPeerCertificates, ARefusedConnectionNamesTheAddress) {
  int port = 0;
  const int fd = test::net::refusingLoopbackPort(port);  // nobody listens there
  ASSERT_GE(fd, 0);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  auto refused = fetchPeerCertificates({"127.0.0.1", std::to_string(port)}, std::chrono::seconds(5));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

}  // namespace
}  // namespace zelvan::client

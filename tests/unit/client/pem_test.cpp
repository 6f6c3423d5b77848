#include "client/pem.h"

#include <gtest/gtest.h>

namespace zelvan::client {
namespace {

TEST(CertificateBlocks, KeepsOnlyHeaderlessCertificateBlocks) {
  const std::string pem =
      "leading text\n"
      "-----BEGIN CERTIFICATE-----\n"
      "AAEC\n"
      "-----END CERTIFICATE-----\n"
      "-----BEGIN PRIVATE KEY-----\n"
      "AwQF\n"
      "-----END PRIVATE KEY-----\n"
      "-----BEGIN CERTIFICATE-----\n"
      "Proc-Type: 4,ENCRYPTED\n"
      "\n"
      "BgcI\n"
      "-----END CERTIFICATE-----\n"
      "-----BEGIN CERTIFICATE-----\n"
      "not base64!\n"
      "-----END CERTIFICATE-----\n"
      "-----BEGIN CERTIFICATE-----\r\n"
      "CQoL\r\n"
      "DA==\r\n"
      "-----END CERTIFICATE-----\r\n"
      "-----BEGIN CERTIFICATE-----\n"
      "DQ4P\n";  // no end line
  const std::vector<std::string> want = {std::string("\x00\x01\x02", 3), "\x09\x0a\x0b\x0c"};
  EXPECT_EQ(certificateBlocks(pem), want);
}

TEST(CertificateBlocks, NothingUsable) {
  EXPECT_TRUE(certificateBlocks("").empty());
  EXPECT_TRUE(certificateBlocks("just text").empty());
  EXPECT_TRUE(certificateBlocks("-----BEGIN CERTIFICATE-----\nAA=A\n-----END CERTIFICATE-----\n").empty());
  EXPECT_TRUE(certificateBlocks("-----BEGIN X509 CERTIFICATE-----\nAAEC\n-----END X509 CERTIFICATE-----\n").empty());
  // The end line must name the same type.
  EXPECT_TRUE(certificateBlocks("-----BEGIN CERTIFICATE-----\nAAEC\n-----END CRL-----\n").empty());
}

}  // namespace
}  // namespace zelvan::client

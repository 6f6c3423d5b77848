// The one rule for what a secret is: member (and header) names, and the
// password part of URL-like values.
#include "formats/secrets.h"

#include <gtest/gtest.h>

namespace zelvan::formats {
namespace {

TEST(Secrets, NamesThatHoldSecrets) {
  for (const char* name : {"password",    "dbPassword",   "PASSWORD", "passwd",       "pwd",           "userPwd",
                           "PWD",         "pass",         "dbPass",   "db_pass",      "pass-word",     "passphrase",
                           "secret",      "clientSecret", "token",    "accessToken",  "refresh_token", "privateKey",
                           "private_key", "PRIVATE-KEY",  "apiKey",   "api_key",      "X-Api-Key",     "credential",
                           "credentials", "pw",           "userPW",   "X-Auth-Token", "password.file"}) {
    EXPECT_TRUE(isSecretName(name)) << name;
  }
  for (const char* name : {"", "connectionKey", "username", "user", "host", "compass", "bypass", "passive",
                           "passengers", "policyKey", "keyspace", "database", "port", "swPowered"}) {
    EXPECT_FALSE(isSecretName(name)) << name;
  }
}

TEST(Secrets, PasswordsOfUrlLikeValuesAreMasked) {
  struct Case {
    std::string value;
    std::string masked;
  };
  const std::vector<Case> cases = {
      {"postgres://u:SECRET@db/d", "postgres://u:***@db/d"},
      {"jdbc:postgresql://u:p%40ss@db:5432/d?ssl=true", "jdbc:postgresql://u:***@db:5432/d?ssl=true"},
      {"mongodb://u:a:b@h1,h2/d", "mongodb://u:***@h1,h2/d"},
      {"http://u:p@w@host/", "http://u:***@host/"},  // the last "@" ends the user information
      {"two: a://x:1@h and b://y:2@k/p", "two: a://x:***@h and b://y:***@k/p"},
      {"\"s3://k:v@bucket\"", "\"s3://k:***@bucket\""},
      // Nothing to mask: no password, or no user information.
      {"postgres://u@db/d", "postgres://u@db/d"},
      {"postgres://u:@db/d", "postgres://u:@db/d"},
      {"http://host:8080/a@b", "http://host:8080/a@b"},
      {"https://host/?q=a:b@c", "https://host/?q=a:b@c"},
      {"plain text: with@signs", "plain text: with@signs"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(maskUrlPasswords(c.value), c.masked) << c.value;
    EXPECT_EQ(hasUrlPassword(c.value), c.value != c.masked) << c.value;
  }
  EXPECT_EQ(urlPassword("x postgres://u:SECRET@db/d y://a:b@c"), "SECRET");
  EXPECT_EQ(urlPassword("postgres://u@db/d"), "");
  EXPECT_EQ(maskUrlPasswords("postgres://u:SECRET@db/d", "<REDACTED>"), "postgres://u:<REDACTED>@db/d");
}

}  // namespace
}  // namespace zelvan::formats

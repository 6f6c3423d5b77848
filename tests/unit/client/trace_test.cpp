// The request trace: its layout, the cut of long bodies, and that no
// credential reaches it.
#include "client/trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace zelvan::client::http {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(TraceMask, EveryFormOfTheSecretIsMasked) {
  const std::vector<std::string> secrets = {"k/y+1 2"};
  struct Case {
    std::string text, want;
  };
  const std::vector<Case> cases = {
      {"raw k/y+1 2 raw", "raw *** raw"},
      {"?key=k%2Fy%2B1+2&x=1", "?key=***&x=1"},         // query escape
      {"/keys/k%2Fy+1%202", "/keys/***"},               // path escape
      {"?key=k%2fy%2b1+2", "?key=***"},                 // lower-case hex
      {R"({"echo":"k\/y+1 2"})", R"({"echo":"***"})"},  // JSON with "\/"
      {"twice k/y+1 2k/y+1 2", "twice ******"},
      {"k/y+1 and k/y", "k/y+1 and k/y"},  // parts of it are no secret
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(maskSecrets(c.text, secrets), c.want) << c.text;
  EXPECT_EQ(maskSecrets("nothing to hide", {""}), "nothing to hide");
  EXPECT_EQ(maskSecrets("a <&> b", {"<&>"}), "a *** b");
  EXPECT_EQ(maskSecrets(R"("\u003c\u0026\u003e")", {"<&>"}), R"("***")");
}

// A key with control characters or bytes that are no UTF-8 is masked in
// every form an encoder writes it: short escapes or \u00XX (either case of
// hex), and invalid bytes kept, as \ufffd or as U+FFFD itself.
TEST(TraceMask, EveryEncodedFormOfAKeyWithControlsOrInvalidBytes) {
  struct Case {
    std::string key;
    std::vector<std::string> forms;
  };
  const std::vector<Case> cases = {
      {"key\tA", {"key\tA", R"(key\tA)", R"(key\u0009A)", "key%09A"}},
      {"k\n\r", {R"(k\n\r)", R"(k\u000a\u000d)", R"(k\u000A\u000D)"}},
      {"b\bf\f", {R"(b\bf\f)", R"(b\u0008f\u000c)", R"(b\u0008f\u000C)"}},
      {"x\x01y", {R"(x\u0001y)", "x\x01y"}},
      {"k\xff"
       "y",
       {"k\xff"
        "y",
        R"(k\ufffdy)", R"(k\uFFFDy)",
        "k\xEF\xBF\xBD"
        "y"}},
      {"a\xE2\x80\xA8"
       "b",
       {"a\xE2\x80\xA8"
        "b",
        R"(a\u2028b)"}},
      {"q\"/<", {R"(q\"/<)", R"(q\"\/\u003c)", R"(q\"/\u003C)"}},
  };
  for (const Case& c : cases) {
    for (const std::string& form : c.forms) {
      EXPECT_EQ(maskSecrets(R"({"k":")" + form + R"("})", {c.key}), R"({"k":"***"})") << form;
    }
  }
}

TEST(TraceMask, PasswordsOfUrlsAndHeadersNamedAsSecrets) {
  EXPECT_EQ(maskSecrets(R"(Get "http://u:pw@127.0.0.1:1/x": refused)", {}),
            R"(Get "http://u:***@127.0.0.1:1/x": refused)");
  io::StringWriter out;
  Trace trace(&out, {});
  trace.request("GET", "http://u:pw@h/a", {{"X-Api-Key", "abc"}, {"X-Auth-Token", "def"}, {"X-Keep", "ghi"}},
                std::nullopt);
  trace.failure("Get \"http://u:pw@h/a\": refused");
  const std::string text = out.str();
  for (const char* hidden : {"pw", "abc", "def"}) EXPECT_THAT(text, Not(HasSubstr(hidden))) << text;
  for (const char* shown : {": GET http://u:***@h/a\n", "> X-Api-Key: ***\n", "> X-Auth-Token: ***\n",
                            "> X-Keep: ghi\n", "Get \"http://u:***@h/a\": refused\n"}) {
    EXPECT_THAT(text, HasSubstr(shown));
  }
}

TEST(TraceMask, CredentialsComeFromTheAuthorizationHeaders) {
  struct Case {
    Headers headers;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {{{"Authorization", "Bearer abc"}}, {"abc"}},
      {{{"authorization", "Bearer  two words "}}, {"two words"}},
      {{{"Authorization", "justatoken"}}, {"justatoken"}},
      {{{"Proxy-Authorization", "Basic dXNlcg=="}, {"Accept", "Bearer no"}}, {"dXNlcg=="}},
      {{{"Authorization", ""}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(credentialsOf(c.headers), c.want);
}

// The value of a member named like a secret is masked in the bodies of both
// directions, whatever key the trace was given, and nothing else is touched.
TEST(TraceMask, MembersNamedLikeSecretsInBodies) {
  struct Case {
    std::string body, shown;
  };
  const std::vector<Case> cases = {
      {R"({"connection":{"port":5432,"password":"pg-pass","username":"u"}})",
       R"({"connection":{"port":5432,"password":"***","username":"u"}})"},
      {R"({ "apiKey" : "a b", "private_key": "k\"q", "pin_pwd": 1234, "x_token": true })",
       R"({ "apiKey" : "***", "private_key": "***", "pin_pwd": ***, "x_token": *** })"},
      // Escaped names; the stub; empty and null values; an object value keeps
      // its members, masked by their own names.
      {R"({"pass\u0077ord":"w","secret":"<REDACTED>","token":"","passwd":null})",
       R"({"pass\u0077ord":"***","secret":"***","token":"","passwd":null})"},
      {R"({"credentials":{"user":"u","password":"p"},"tokens":["a","b"]})",
       R"({"credentials":{"user":"u","password":"***"},"tokens":["a","b"]})"},
      // A key file's contents, and only within the list's items.
      {R"({"userFiles":[{"keyName":"K","content":"-----BEGIN"}],"content":"shown"})",
       R"({"userFiles":[{"keyName":"K","content":"***"}],"content":"shown"})"},
      // Names that are no secret, and texts that only look like members.
      {R"({"compass":"n","passive":"y","note":"\"password\": not a member"})",
       R"({"compass":"n","passive":"y","note":"\"password\": not a member"})"},
      {"password: plain text", "password: plain text"},
      // A body cut inside the value: masked to the end.
      {R"({"password":"unterminated)", R"({"password":"***)"},
  };
  for (const Case& c : cases) {
    io::StringWriter out;
    Trace trace(&out, {});
    trace.request("POST", "https://h/", {}, c.body);
    trace.answer("HTTP/1.1 200 OK", {}, c.body);
    EXPECT_THAT(out.str(), HasSubstr("> " + c.shown + "\n"));
    EXPECT_THAT(out.str(), HasSubstr("< " + c.shown + "\n"));
  }
}

// A secret member whose value stands across the cut of a long body shows
// none of it.
TEST(TraceMask, ASecretMemberAcrossTheCut) {
  const std::string head = R"({"fill":")" + std::string(kTraceBodyLimit - 30, 'a') + R"(","password":")";
  const std::string body = head + std::string(100, 'Q') + R"("})";
  io::StringWriter out;
  Trace trace(&out, {});
  trace.request("POST", "https://h/", {}, body);
  EXPECT_THAT(out.str(), Not(HasSubstr("Q")));
  EXPECT_THAT(out.str(), HasSubstr(R"(,"password":"***)"
                                   "\n* request "));
}

TEST(TraceRequested, OnlyTheApiWord) {
  for (const char* on : {"api", "api,http", " x , api "}) EXPECT_TRUE(traceRequested(on)) << on;
  for (const char* off : {"", "1", "true", "API", "apis", "x"}) EXPECT_FALSE(traceRequested(off)) << off;
}

// The times are the only part that varies: shown as "<t> ms".
std::string withoutTimes(const std::string& text) {
  return std::regex_replace(text, std::regex("[0-9]+\\.[0-9] ms"), "<t> ms");
}

TEST(Trace, ShowsEachHopOfARequest) {
  io::StringWriter out;
  Trace trace(&out, {"s3cret"});
  trace.request("POST", "https://h/api/v2/data?token=s3cret",
                {{"Authorization", "Bearer s3cret"}, {"Content-Type", "application/json"}, {"Cookie", "id=1"}},
                R"({"a":1})");
  trace.answer("HTTP/1.1 307 Temporary Redirect", {{"Location", "https://h/b"}}, "");
  trace.request("POST", "https://h/b", {{"Content-Type", "application/json"}}, R"({"a":1})");
  trace.answer("HTTP/2 200", {{"Set-Cookie", "id=2"}, {"X-Echo", "Bearer s3cret"}}, "line one\nkey s3cret\n\x1b[2J\n");
  Trace second(&out, {});
  second.request("GET", "https://h/c", {}, std::nullopt);
  second.failure("Get \"https://h/c\": connection refused");
  // Requests are numbered across the process: this test's are the last two.
  const std::string text = withoutTimes(out.str());
  const std::regex first("^\\* request ([0-9]+): ");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, first)) << text;
  const std::string n = m[1];
  const std::string n2 = std::to_string(std::stol(n) + 1);
  EXPECT_EQ(text, "* request " + n +
                      ": POST https://h/api/v2/data?token=***\n"
                      "> Authorization: Bearer ***\n"
                      "> Content-Type: application/json\n"
                      "> Cookie: ***\n"
                      ">\n"
                      "> {\"a\":1}\n"
                      "* request " +
                      n +
                      ": HTTP/1.1 307 Temporary Redirect\n"
                      "< Location: https://h/b\n"
                      "* request " +
                      n +
                      ": <t> ms\n"
                      "* request " +
                      n +
                      ", hop 2: POST https://h/b\n"
                      "> Content-Type: application/json\n"
                      ">\n"
                      "> {\"a\":1}\n"
                      "* request " +
                      n +
                      ", hop 2: HTTP/2 200\n"
                      "< Set-Cookie: ***\n"
                      "< X-Echo: Bearer ***\n"
                      "<\n"
                      "< line one\n"
                      "< key ***\n"
                      "< \\x1b[2J\n"
                      "* request " +
                      n +
                      ", hop 2: <t> ms\n"
                      "* request " +
                      n2 +
                      ": GET https://h/c\n"
                      "* request " +
                      n2 + ": failed after <t> ms: Get \"https://h/c\": connection refused\n");
}

TEST(Trace, LongBodiesAreCutWithoutHalfASecret) {
  const std::string key = "KEYKEYKEY";
  const size_t limit = kTraceBodyLimit;
  const size_t total = limit + 1000;
  struct Case {
    std::string name;
    size_t keyAt;       // where the secret starts in the body; npos: nowhere
    std::string shown;  // the body as the trace shows it
    size_t leftOut;
  };
  const std::vector<Case> cases = {
      {"no secret", std::string::npos, std::string(limit, 'a'), 1000},
      // Shown whole (masked) rather than cut in half.
      {"across the cut", limit - 4, std::string(limit - 4, 'a') + "***", 1000 - 5},
      {"right after the cut", limit, std::string(limit, 'a'), 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body(total, 'a');
    if (c.keyAt != std::string::npos) body.replace(c.keyAt, key.size(), key);
    io::StringWriter out;
    Trace trace(&out, {key});
    trace.request("GET", "https://h/", {}, std::nullopt);
    trace.answer("HTTP/1.1 200 OK", {}, body);
    const std::string text = out.str();
    EXPECT_THAT(text, Not(HasSubstr("KEY")));
    EXPECT_THAT(text, HasSubstr("\n<\n< " + c.shown + "\n* request "));
    EXPECT_THAT(text, HasSubstr(": " + std::to_string(c.leftOut) + " more bytes of the body left out\n"));
  }
}

}  // namespace
}  // namespace zelvan::client::http

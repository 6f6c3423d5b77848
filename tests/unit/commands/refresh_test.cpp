// What clone --refresh keeps of a file it rewrites: the secrets it fills, and
// the files holding template actions, which it does not rewrite at all.
#include "cmd/apply/refresh.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "formats/json.h"

namespace zelvan::cmd::apply {
namespace {

formats::Value json(std::string_view text) {
  auto v = formats::parseJson(text, formats::JsonNumbers::Exact);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : formats::Value();
}

TEST(HoldsTemplateActions, AnyActionButTheLiteralBracesCloneWrites) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"password: <REDACTED>\n", false},
      {"password: '{{EnvVar \"PG\"}}'\n", true},
      {"content: '{{ReadFile \"k.p8\"}}'\n", true},
      {"regex: a{1,2}\n", false},
      {"text: '{{\"{{\"}}x}}'\n", false},            // clone's literal "{{"
      {"text: '{{\"{{\"}}' \nb: '{{.x}}'\n", true},  // an action after it
      {"text: {{\"{{\"}}{{\"{{\"}}\n", false},       // two in a row
      {"text: {{\"{{\"}\n", true},                   // not the whole escape
      {"{{", true},
  };
  for (const auto& [text, holds] : cases) EXPECT_EQ(holdsTemplateActions(text), holds) << text;
}

TEST(KeepSecrets, TheFilesSecretWhereTheServerShowsTheStub) {
  struct Case {
    std::string server, file, want;
  };
  const std::vector<Case> cases = {
      // The server's edit comes in, the password written in the file stays.
      {R"({"connection":{"password":"<REDACTED>","port":6432}})", R"({"connection":{"password":"pw","port":5432}})",
       R"({"connection":{"password":"pw","port":6432}})"},
      // A file holding the stub, or nothing there, takes the server's stub.
      {R"({"password":"<REDACTED>"})", R"({"password":"<REDACTED>"})", R"({"password":"<REDACTED>"})"},
      {R"({"password":"<REDACTED>","a":1})", R"({"a":2})", R"({"password":"<REDACTED>","a":1})"},
      {R"({"password":"<REDACTED>"})", R"({"password":null})", R"({"password":"<REDACTED>"})"},
      // Members the server dropped go; only stubs are replaced.
      {R"({"a":1})", R"({"a":2,"b":3})", R"({"a":1})"},
      // Items with a name are matched by it, whatever their order.
      {R"({"userFiles":[{"name":"b","content":"<REDACTED>"},{"name":"a","content":"<REDACTED>"}]})",
       R"({"userFiles":[{"name":"a","content":"AAA"},{"name":"b","content":"BBB"}]})",
       R"({"userFiles":[{"name":"b","content":"BBB"},{"name":"a","content":"AAA"}]})"},
      // A named item the file lacks keeps the stub; unnamed items by position.
      {R"([{"name":"c","key":"<REDACTED>"},{"key":"<REDACTED>"}])", R"([{"name":"a","key":"x"},{"key":"y"}])",
       R"([{"name":"c","key":"<REDACTED>"},{"key":"y"}])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keepSecrets(json(c.server), json(c.file)), json(c.want)) << c.server << " / " << c.file;
  }
}

}  // namespace
}  // namespace zelvan::cmd::apply

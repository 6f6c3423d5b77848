// The parsing rules of `zelvan api`: fields and their typed values, headers,
// the endpoint, and the content type of a body file.
#include "cmd/api/api.h"

#include <gtest/gtest.h>

#include <limits>

#include "formats/json.h"

namespace zelvan::cmd::api {
namespace {

using formats::Value;

std::string json(const Value& v) {
  auto text = formats::encodeJson(v);
  return text.ok() ? *text : "<" + text.error().message() + ">";
}

TEST(MagicFieldValue, TypesByTheFirstRuleThatApplies) {
  struct Case {
    std::string text;
    Value::Kind kind;
    std::string json;
  };
  const std::vector<Case> cases = {
      // Decimal integers within int64, with sign and leading zeros.
      {"1", Value::Kind::Int, "1"},
      {"007", Value::Kind::Int, "7"},
      {"+5", Value::Kind::Int, "5"},
      {"-0", Value::Kind::Int, "0"},
      {"-12", Value::Kind::Int, "-12"},
      {"9223372036854775807", Value::Kind::Int, "9223372036854775807"},
      {"-9223372036854775808", Value::Kind::Int, "-9223372036854775808"},
      // Beyond int64 a JSON number, read as a double.
      {"9223372036854775808", Value::Kind::Float, "9223372036854776000"},
      {"-9223372036854775809", Value::Kind::Float, "-9223372036854776000"},
      {"null", Value::Kind::Null, "null"},
      {"true", Value::Kind::Bool, "true"},
      {"false", Value::Kind::Bool, "false"},
      // Any complete JSON document.
      {"1.5", Value::Kind::Float, "1.5"},
      {"1e3", Value::Kind::Float, "1000"},
      {"-0.0", Value::Kind::Float, "-0"},
      {"[1,2]", Value::Kind::Array, "[1,2]"},
      {R"({"b":[true,null],"a":"x"})", Value::Kind::Object, R"({"a":"x","b":[true,null]})"},
      {R"("quoted")", Value::Kind::String, R"("quoted")"},
      {" 5 ", Value::Kind::Float, "5"},
      {" null", Value::Kind::Null, "null"},
      // Everything else is the text itself.
      {"", Value::Kind::String, R"("")"},
      {"hello", Value::Kind::String, R"("hello")"},
      {"@body.json", Value::Kind::String, R"("@body.json")"},
      {"True", Value::Kind::String, R"("True")"},
      {"NULL", Value::Kind::String, R"("NULL")"},
      {"+", Value::Kind::String, R"("+")"},
      {"+-5", Value::Kind::String, R"("+-5")"},
      {"1_000", Value::Kind::String, R"("1_000")"},
      {"0x10", Value::Kind::String, R"("0x10")"},
      {"+1.5", Value::Kind::String, R"("+1.5")"},
      {"01.5", Value::Kind::String, R"("01.5")"},
      {"[1,", Value::Kind::String, R"("[1,")"},
      {"1 2", Value::Kind::String, R"("1 2")"},
      {"<a&b>", Value::Kind::String, R"("\u003ca\u0026b\u003e")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Value v = magicFieldValue(c.text);
    EXPECT_EQ(v.kind(), c.kind);
    EXPECT_EQ(json(v), c.json);
  }
}

TEST(ParseKeyValString, SplitsAtTheFirstSeparator) {
  struct Case {
    std::string entry;
    char sep;
    bool trim;
    std::string key, value;
  };
  const std::vector<Case> cases = {
      {"a=b", '=', false, "a", "b"},
      {"a=b=c", '=', false, "a", "b=c"},
      {"a=", '=', false, "a", ""},
      {"=v", '=', false, "", "v"},
      {"a = b ", '=', false, "a ", " b "},
      {" Accept : text/plain \t", ':', true, " Accept ", "text/plain"},
      {"X-Url: http://h:1/x", ':', true, "X-Url", "http://h:1/x"},
      {"k:", ':', true, "k", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    auto kv = parseKeyValString(c.entry, c.sep, c.trim);
    ASSERT_TRUE(kv.ok()) << kv.error().message();
    EXPECT_EQ(kv->key, c.key);
    EXPECT_EQ(kv->value, c.value);
  }

  auto missing = parseKeyValString("abc", '=', false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "field \"abc\" requires a value separated by an '=' sign");
  auto quoted = parseKeyValString("Accept\t\"x\"", ':', true);
  ASSERT_FALSE(quoted.ok());
  EXPECT_EQ(quoted.error().message(), R"(field "Accept\t\"x\"" requires a value separated by an ':' sign)");
}

TEST(ParseKeyValList, LaterKeysWinAndTheFirstErrorIsReturned) {
  auto map = parseKeyValList({"b=1", "a=2", "b=3", "c=x=y"}, '=', false);
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(*map, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}, {"c", "x=y"}}));

  auto bad = parseKeyValList({"a=1", "first", "second"}, '=', false);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "field \"first\" requires a value separated by an '=' sign");
}

TEST(ParseData, RawFieldsAreStringsAndTypedFieldsReplaceThem) {
  ApiOptions opts;
  opts.DataFields = {"a=1", "b=true", "c=raw", "a=2"};
  opts.MagicDataFields = {"b=true", "d=[1,2]", "e="};
  auto fields = parseData(opts);
  ASSERT_TRUE(fields.ok()) << fields.error().message();
  EXPECT_EQ(json(Value(*fields)), R"({"a":"2","b":true,"c":"raw","d":[1,2],"e":""})");

  opts.MagicDataFields = {"ok=1", "broken"};
  auto bad = parseData(opts);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "field \"broken\" requires a value separated by an '=' sign");

  EXPECT_TRUE(parseData(ApiOptions())->empty());
}

TEST(CanonicalHeaderKey, UpperCasesWordStarts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"content-type", "Content-Type"},
      {"X-API-KEY", "X-Api-Key"},
      {"accept", "Accept"},
      {"x--y", "X--Y"},
      {"1st-a_b", "1st-A_b"},
      {"-x", "-X"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(canonicalHeaderKey(in), want) << in;
}

TEST(ParseHeaders, CanonicalNamesTrimmedValuesLastEntryWins) {
  auto headers = parseHeaders({"accept: text/plain ", "X-TRACE:1", "ACCEPT:application/xml", "x-empty:", "x-t:\ta\tb"});
  ASSERT_TRUE(headers.ok()) << headers.error().message();
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(*headers, (Headers{{"X-Trace", "1"}, {"Accept", "application/xml"}, {"X-Empty", ""}, {"X-T", "a\tb"}}));
}

TEST(ParseHeaders, RefusesWhatCouldSplitOrForgeAHeader) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Accept", "field \"Accept\" requires a value separated by an ':' sign"},
      {"X-A: a\r\nX-Evil: 1", "invalid value for header \"X-A\": control characters such as CR and LF are not allowed"},
      {"X-A: a\nb", "invalid value for header \"X-A\": control characters such as CR and LF are not allowed"},
      {"X-A: a\rb", "invalid value for header \"X-A\": control characters such as CR and LF are not allowed"},
      {std::string("X-A: a\0b", 8),
       "invalid value for header \"X-A\": control characters such as CR and LF are not allowed"},
      {"X-A: a\x7f", "invalid value for header \"X-A\": control characters such as CR and LF are not allowed"},
      {"X\r\nEvil: 1", "invalid header name \"X\\r\\nEvil\""},
      {" Accept: x", "invalid header name \" Accept\""},
      {"Bad Name: x", "invalid header name \"Bad Name\""},
      {": x", "invalid header name \"\""},
      {"host: other.example", "header \"Host\" is written by zelvan itself and cannot be set"},
      {"Content-length: 5", "header \"Content-Length\" is written by zelvan itself and cannot be set"},
      {"transfer-encoding: chunked", "header \"Transfer-Encoding\" is written by zelvan itself and cannot be set"},
  };
  for (const auto& [entry, message] : cases) {
    auto headers = parseHeaders({"X-Ok: fine", entry});
    ASSERT_FALSE(headers.ok()) << entry;
    EXPECT_EQ(headers.error().message(), message);
  }
}

TEST(EndpointPath, PathsOnTheProfilesServerOnly) {
  const std::string base = "https://zelvan.example:8443/root";
  struct Case {
    std::string endpoint;
    std::map<std::string, std::string> params;
    std::string path;  // empty: refused with `error`
    std::string error{};
  };
  const std::string other = " is not on the profile's server: the API key is only sent there; give a path such as /tag";
  const std::string resolved = ", which would be resolved before sending and reach another resource";
  const std::vector<Case> cases = {
      {"tag", {}, "/tag"},
      {"/tag", {}, "/tag"},
      {"", {}, "/"},
      {"project/current/{id}", {{"id", "1"}}, "/project/current/{id}"},
      {"tag?x=1&y", {}, "/tag?x=1&y"},
      {"a..b/.x/x./...", {}, "/a..b/.x/x./..."},
      {"tag?p=../x", {}, "/tag?p=../x"},  // only the path is resolved
      // Not a URL: stays a path on the profile's server.
      {"tag:x", {}, "/tag:x"},
      {"localhost:8080/tag", {}, "/localhost:8080/tag"},
      {"//evil.example/x", {}, "//evil.example/x"},
      // A URL under the profile's server address becomes the path below it.
      {"https://zelvan.example:8443/root/tag?x=1", {}, "/tag?x=1"},
      {"HTTPS://Zelvan.Example:8443/root/tag", {}, "/tag"},
      {"https://zelvan.example:8443/root", {}, "/"},
      {"https://zelvan.example:8443/root?x", {}, "/?x"},
      // Any other server, or outside the address's path, is refused.
      {"https://evil.example/root/tag", {}, "", "endpoint \"https://evil.example/root/tag\"" + other},
      {"http://zelvan.example:8443/root/tag", {}, "", "endpoint \"http://zelvan.example:8443/root/tag\"" + other},
      {"https://zelvan.example/root/tag", {}, "", "endpoint \"https://zelvan.example/root/tag\"" + other},
      {"https://zelvan.example:8443/rootx/tag", {}, "", "endpoint \"https://zelvan.example:8443/rootx/tag\"" + other},
      {"https://zelvan.example:8443/tag", {}, "", "endpoint \"https://zelvan.example:8443/tag\"" + other},
      {"https://evil.example@zelvan.example:8443/root/tag",
       {},
       "",
       "endpoint \"https://evil.example@zelvan.example:8443/root/tag\"" + other},
      {"https://zelvan.example:8443@evil.example/root/tag",
       {},
       "",
       "endpoint \"https://zelvan.example:8443@evil.example/root/tag\"" + other},
      {"ftp://zelvan.example:8443/root/tag", {}, "", "endpoint \"ftp://zelvan.example:8443/root/tag\"" + other},
      // Fragments and dot segments.
      {"tag#x",
       {},
       "",
       "endpoint \"tag#x\" holds \"#\": a fragment is never sent to the server; write %23 for a \"#\" in the path"},
      {"a/../admin", {}, "", "endpoint \"a/../admin\" holds a \".\" or \"..\" segment" + resolved},
      {"./tag", {}, "", "endpoint \"./tag\" holds a \".\" or \"..\" segment" + resolved},
      {"tag/..", {}, "", "endpoint \"tag/..\" holds a \".\" or \"..\" segment" + resolved},
      {"https://zelvan.example:8443/root/../x",
       {},
       "",
       "endpoint \"https://zelvan.example:8443/root/../x\" holds a \".\" or \"..\" segment" + resolved},
      // A parameter of one or two dots is sent as %2E or %2E%2E: the key of that name.
      {"data/{key}", {{"key", ".."}}, "/data/{key}"},
      {"data/{key}/x", {{"key", "."}}, "/data/{key}/x"},
      {"data/.{key}",
       {{"key", ""}},
       "",
       "a path parameter makes a \".\" or \"..\" segment of endpoint \"data/.{key}\"" + resolved},
      {"data/{key}", {{"key", "../.."}}, "/data/{key}"},  // one segment: "..%2F.."
      {"data/x{key}", {{"key", ".."}}, "/data/x{key}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    auto path = endpointPath(c.endpoint, base, c.params);
    if (c.path.empty()) {
      ASSERT_FALSE(path.ok()) << *path;
      EXPECT_EQ(path.error().message(), c.error);
    } else {
      ASSERT_TRUE(path.ok()) << path.error().message();
      EXPECT_EQ(*path, c.path);
    }
  }
  // Without a path in the server address, and with the scheme's default port.
  EXPECT_EQ(*endpointPath("https://zelvan.example:443/api/v2/data", "https://zelvan.example", {}), "/api/v2/data");
  EXPECT_EQ(*endpointPath("http://127.0.0.1:8080", "http://127.0.0.1:8080", {}), "/");
}

TEST(SniffContentType, FollowsTheBytes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "text/plain; charset=utf-8"},
      {R"({"a": 1})", "text/plain; charset=utf-8"},
      {"plain words\n\ttabbed\r\n", "text/plain; charset=utf-8"},
      {"caf\xc3\xa9", "text/plain; charset=utf-8"},
      {" \n<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<HtMl>", "text/html; charset=utf-8"},
      {"<p class=x>", "text/html; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<pre>", "text/plain; charset=utf-8"},  // not one of the tags
      {"<html", "text/plain; charset=utf-8"},  // the tag must end
      {"\t<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"\xEF\xBB\xBF{}", "text/plain; charset=utf-8"},
      {std::string("\xFE\xFF\x00{", 4), "text/plain; charset=utf-16be"},
      {std::string("\xFF\xFE{\x00", 4), "text/plain; charset=utf-16le"},
      {std::string("\x89PNG\r\n\x1A\n\x00\x00", 10), "image/png"},
      {"GIF89a", "image/gif"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "image/webp"},
      {std::string("RIFF\x10\x00\x00\x00WAVEfmt ", 16), "audio/wave"},
      {std::string("\x00\x00\x00\x18"
                   "ftypmp42\x00\x00\x00\x00"
                   "isom    ",
                   24),
       "video/mp4"},
      {std::string("\x00\x00\x00\x18"
                   "ftypisom\x00\x00\x00\x00"
                   "isommp41",
                   24),
       "video/mp4"},
      {std::string("\x00\x00\x00\x10"
                   "ftypisom\x00\x00\x00\x00",
                   16),
       "application/octet-stream"},
      {std::string("\x1F\x8B\x08\x00", 4), "application/x-gzip"},
      {"PK\x03\x04", "application/zip"},
      {std::string("a\x00b", 3), "application/octet-stream"},
      {"text\x1b[0m\f", "text/plain; charset=utf-8"},  // escape and form feed occur in text
      {"text\x01", "application/octet-stream"},
      {"text\x0b", "application/octet-stream"},
      {std::string(600, 'a') + std::string(1, '\x00'), "text/plain; charset=utf-8"},  // beyond the first 512 bytes
  };
  for (const auto& [data, type] : cases) EXPECT_EQ(sniffContentType(data), type) << data;
}

}  // namespace
}  // namespace zelvan::cmd::api

// Fuzzes the request trace's masking: a key (the input up to its first NUL)
// placed in a request's URL, headers and body, in an answer the server
// encodes as JSON and in a failure, among other text (the rest of the
// input), never shows in the trace, neither as it is nor in the forms this
// program's own encoders write it (JSON, a URL's query, the escapes the
// trace itself writes for control characters).
//
// The key has 8 to 64 bytes and holds neither "*" (the mask) nor "\" (so
// that no escape the trace writes for other text can spell it); the text
// holds no "\" either. The trace is compared with the trace of the same
// request carrying, in the key's place, another key of the same length
// (masked the same way, so the trace's own words are the same in both): a
// form of the key that this one shows anyway (spelled by the text) proves
// nothing and is skipped.
//
// A JSON body that holds the key as the value of members named like
// secrets, among the text, never shows it either, though the trace is not
// told that it is a secret.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/strings.h"
#include "client/trace.h"
#include "client/url.h"
#include "formats/json.h"

namespace {

using zelvan::client::http::Trace;
using zelvan::formats::Value;

[[noreturn]] void fail(std::string_view form, const std::string& trace) {
  std::fprintf(stderr, "the key shows in the trace as %.*s\ntrace:\n%s\n", static_cast<int>(form.size()), form.data(),
               trace.c_str());
  std::abort();
}

std::string jsonText(std::string_view s) {
  auto encoded = zelvan::formats::encodeJson(Value(s));
  return encoded.ok() ? *encoded : std::string();
}

// The trace of one request carrying `key` among `text`, masking `secrets`.
std::string traced(const std::string& key, const std::string& text, const std::vector<std::string>& secrets) {
  const std::string inJson = jsonText(key);
  const std::string query = zelvan::client::escapeQueryComponent(key);
  zelvan::io::StringWriter out;
  Trace trace(&out, secrets);
  trace.request("POST", "https://h/p?k=" + query + "&t=" + zelvan::client::escapeQueryComponent(text),
                {{"Authorization", "Bearer " + key}, {"X-Text", text + key}, {"Content-Type", "application/json"}},
                text + key + inJson + text);
  zelvan::formats::Object echo;
  echo.set("key", Value(key));
  echo.set("text", Value(text));
  echo.set("both", Value(text + key + text));
  auto body = zelvan::formats::encodeJson(Value(std::move(echo)));
  trace.answer("HTTP/1.1 200 OK", {{"Location", "https://h/next?k=" + query}}, body.ok() ? *body : text);
  trace.failure("Get \"https://h/p?k=" + query + "\": " + text + key);
  return out.str();
}

// What differs between two runs of the same request, however alike: the
// trace's timings ("failed after 0.1 ms"), each written as "0 ms", and the
// request numbers, counted across the process ("* request 327819: "), each
// written as 1; so that a key spelling one is not found in one run only.
std::string steadied(std::string s) {
  for (size_t at = s.find(" ms"); at != std::string::npos; at = s.find(" ms", at + 1)) {
    size_t start = at;
    while (start > 0 && (std::isdigit(static_cast<unsigned char>(s[start - 1])) != 0 || s[start - 1] == '.')) --start;
    if (start < at) {
      s.replace(start, at - start, "0");
      at = start + 1;
    }
  }
  constexpr std::string_view kRequest = "* request ";
  for (size_t at = s.find(kRequest); at != std::string::npos; at = s.find(kRequest, at + 1)) {
    const size_t start = at + kRequest.size();
    size_t end = start;
    while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end])) != 0) ++end;
    if (end > start) s.replace(start, end - start, "1");
  }
  return s;
}

// A key as long as `key` that shares no byte with it: a letter, digit or
// mark that no encoder escapes and the key lacks, repeated (a key of at most
// 64 bytes lacks one of these 66).
std::string standIn(const std::string& key) {
  static constexpr std::string_view kFillers = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.~";
  const size_t at = kFillers.find_first_not_of(key);
  return std::string(key.size(), at == std::string_view::npos ? '#' : kFillers[at]);
}

// The trace of a request and an answer whose JSON bodies hold `key` only as
// the value of members named like secrets, beside `text`; the trace is given
// no secret.
std::string withMembers(const std::string& key, const std::string& text) {
  zelvan::formats::Object connection;
  connection.set("text", Value(text));
  connection.set("password", Value(key));
  connection.set("api_key", Value(key));
  zelvan::formats::Object file;
  file.set("keyName", Value(text));
  file.set("content", Value(key));
  zelvan::formats::Object body;
  body.set(text, Value(text));
  body.set("connection", Value(std::move(connection)));
  zelvan::formats::Array files;
  files.push_back(Value(std::move(file)));
  body.set("userFiles", Value(std::move(files)));
  body.set("clientSecret", Value(key));
  const auto encoded = zelvan::formats::encodeJson(Value(std::move(body)));
  if (!encoded.ok()) return {};
  zelvan::io::StringWriter out;
  Trace trace(&out, {});
  trace.request("POST", "https://h/p", {{"Content-Type", "application/json"}}, *encoded);
  trace.answer("HTTP/1.1 200 OK", {{"Content-Type", "application/json"}}, *encoded);
  return steadied(out.str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  if (nul == std::string_view::npos || nul < 8 || nul > 64) return 0;
  const std::string key(input.substr(0, nul));
  if (key.find_first_of("*\\") != std::string::npos) return 0;
  // A key is a token a header can carry: no control character. A key of
  // line ends alone would be spelled again by the text's own line ends
  // beside a masked one and the trace's line end after them.
  if (std::any_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return 0;
  }
  std::string text(input.substr(nul + 1));
  for (char& c : text) c = c == '\\' ? '/' : c;

  const std::string shown = steadied(traced(key, text, {key}));
  // The same trace with a stand-in key of the same length: a form found
  // there is text the trace writes itself (" ms: Get ") or the rest of the
  // input spells, no leak.
  const std::string other = standIn(key);
  const std::string without = steadied(traced(other, text, {other}));
  const std::string inJson = jsonText(key);
  std::vector<std::string> forms = {key, zelvan::client::escapeQueryComponent(key), zelvan::escapeControls(key)};
  if (inJson.size() >= 2) forms.push_back(inJson.substr(1, inJson.size() - 2));
  const bool spelled = std::any_of(forms.begin(), forms.end(), [&without](const std::string& form) {
    return without.find(form) != std::string::npos;
  });
  for (const std::string& form : forms) {
    if (!spelled && shown.find(form) != std::string::npos) fail(form, shown);
  }
  // Secret members: the stand-in run shows where the text alone spells a
  // form of the key.
  const std::string members = withMembers(key, text);
  const std::string membersWithout = withMembers(other, text);
  for (const std::string& form : forms) {
    if (membersWithout.find(form) == std::string::npos && members.find(form) != std::string::npos) {
      fail(form, members);
    }
  }
  return 0;
}

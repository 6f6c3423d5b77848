// Fuzzes the request trace's masking: a key (the input up to its first NUL)
// placed in a request's URL, headers and body, in an answer the server
// encodes as JSON and in a failure, among other text (the rest of the
// input), never shows in the trace, neither as it is nor in the forms this
// program's own encoders write it (JSON, a URL's query, the escapes the
// trace itself writes for control characters).
//
// The key has 8 to 64 bytes and holds neither "*" (the mask) nor "\" (so
// that no escape the trace writes for other text can spell it); the text
// holds no "\" either. A key that the trace of the same request without it
// shows anyway (its own words, or the text) proves nothing and is skipped.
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

// The trace's own timings ("failed after 0.1 ms") differ between the run
// with the key and the one without: each is written as "0 ms", so that a key
// spelling one is not found in one run only.
std::string withoutTimings(std::string s) {
  for (size_t at = s.find(" ms"); at != std::string::npos; at = s.find(" ms", at + 1)) {
    size_t start = at;
    while (start > 0 && (std::isdigit(static_cast<unsigned char>(s[start - 1])) != 0 || s[start - 1] == '.')) --start;
    if (start < at) {
      s.replace(start, at - start, "0");
      at = start + 1;
    }
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  if (nul == std::string_view::npos || nul < 8 || nul > 64) return 0;
  const std::string key(input.substr(0, nul));
  if (key.find_first_of("*\\") != std::string::npos) return 0;
  std::string text(input.substr(nul + 1));
  for (char& c : text) c = c == '\\' ? '/' : c;

  const std::string shown = withoutTimings(traced(key, text, {key}));
  // The same trace without the key: a form found there is text the trace
  // writes itself (" ms: Get ") or the rest of the input spells, no leak.
  const std::string without = withoutTimings(traced("", text, {}));
  const std::string inJson = jsonText(key);
  std::vector<std::string> forms = {key, zelvan::client::escapeQueryComponent(key), zelvan::escapeControls(key)};
  if (inJson.size() >= 2) forms.push_back(inJson.substr(1, inJson.size() - 2));
  for (const std::string& form : forms) {
    if (without.find(form) != std::string::npos) return 0;
  }
  for (const std::string& form : forms) {
    if (shown.find(form) != std::string::npos) fail(form, shown);
  }
  return 0;
}

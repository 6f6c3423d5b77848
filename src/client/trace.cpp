#include "client/trace.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/strings.h"
#include "client/url.h"
#include "formats/json.h"
#include "formats/secrets.h"

namespace zelvan::client::http {

namespace {

constexpr std::string_view kMask = "***";

// Requests are numbered across the process, in the order they start.
std::atomic<long> requestCount{0};
// One step's lines are written whole, whichever thread writes them.
std::mutex writeMutex;

std::string lowerHexEscapes(std::string s) {
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] != '%') continue;
    for (size_t k = i + 1; k <= i + 2; ++k) s[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[k])));
  }
  return s;
}

// How a JSON (or YAML) encoder may write the characters of a secret.
struct Escaping {
  // Which control characters take a short escape: none (all \u00XX), "\n",
  // "\r" and "\t" (this program's JSON encoder), or also "\b" and "\f".
  enum class Short { None, LineTab, All } shortForm = Short::None;
  bool slash = false;           // "/" as "\/"
  bool html = false;            // "<", ">", "&" as \u003c, \u003e, \u0026
  bool upperHex = false;        // \u001F rather than \u001f
  bool lineSeparators = false;  // U+2028 and U+2029 as \u2028 and \u2029
  // A byte that starts no valid UTF-8 sequence: kept, written as the escape
  // \ufffd, or as U+FFFD itself (what decoding such a text makes of it).
  enum class Invalid { Keep, Escape, Replace } invalid = Invalid::Keep;
};

void appendUnicodeEscape(std::string& out, unsigned cp, bool upper) {
  char buf[8];
  std::snprintf(buf, sizeof buf, upper ? "\\u%04X" : "\\u%04x", cp);
  out += buf;
}

// The secret as a JSON string holds it (without the quotes).
std::string jsonEscaped(std::string_view s, const Escaping& e) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const auto u = static_cast<unsigned char>(s[i]);
    if (u >= 0x80) {
      char32_t cp = 0;
      const size_t n = decodeUtf8(s, i, cp);
      if (n == 0) {
        if (e.invalid == Escaping::Invalid::Keep) out += s[i];
        if (e.invalid == Escaping::Invalid::Escape) appendUnicodeEscape(out, 0xFFFD, e.upperHex);
        if (e.invalid == Escaping::Invalid::Replace) out += "\xEF\xBF\xBD";
        ++i;
        continue;
      }
      if (e.lineSeparators && (cp == 0x2028 || cp == 0x2029)) {
        appendUnicodeEscape(out, static_cast<unsigned>(cp), e.upperHex);
      } else {
        out.append(s, i, n);
      }
      i += n;
      continue;
    }
    const char c = s[i++];
    const bool lineTab = c == '\n' || c == '\r' || c == '\t';
    const bool backFeed = c == '\b' || c == '\f';
    if (c == '"' || c == '\\' || (e.slash && c == '/')) {
      out += '\\';
      out += c;
    } else if ((lineTab && e.shortForm != Escaping::Short::None) || (backFeed && e.shortForm == Escaping::Short::All)) {
      static constexpr std::string_view kLetters = "\b\f\n\r\tbfnrt";
      out += '\\';
      out += kLetters[kLetters.find(c) + 5];
    } else if (u < 0x20 || u == 0x7F || (e.html && (c == '<' || c == '>' || c == '&'))) {
      if (u == 0x7F) {
        out += c;  // no JSON encoder escapes DEL
      } else {
        appendUnicodeEscape(out, u, e.upperHex);
      }
    } else {
      out += c;
    }
  }
  return out;
}

void addForm(std::vector<std::string>& forms, std::string form) {
  if (!form.empty() && std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
}

// Every form a secret is masked in, longest first: as it is, escaped in a
// URL's query or path (either case of hex), and as any JSON or YAML encoder
// writes it inside a string (any mix of the escaping choices above), as well
// as in the double-quoted form of this program's own messages.
std::vector<std::string> secretForms(const std::vector<std::string>& secrets) {
  std::vector<std::string> forms;
  for (const std::string& s : secrets) {
    if (s.empty()) continue;
    const std::string query = escapeQueryComponent(s);
    const std::string path = escapePathSegment(s);
    for (std::string form : {s, query, path, lowerHexEscapes(query), lowerHexEscapes(path)}) {
      addForm(forms, std::move(form));
    }
    // Only the choices that can change this secret's form are tried.
    const bool controls = std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    const bool high = std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    const bool html = s.find_first_of("<>&") != std::string::npos;
    const int choices = (s.find('/') != std::string::npos ? 1 : 0) | (html ? 2 : 0) |
                        (controls || high || html ? 4 : 0) | (high ? 8 : 0);
    const auto shortForms = controls
                                ? std::vector{Escaping::Short::None, Escaping::Short::LineTab, Escaping::Short::All}
                                : std::vector{Escaping::Short::None};
    const auto invalids =
        high ? std::vector{Escaping::Invalid::Keep, Escaping::Invalid::Escape, Escaping::Invalid::Replace}
             : std::vector{Escaping::Invalid::Keep};
    for (auto shortForm : shortForms) {
      for (auto invalid : invalids) {
        for (int bits = 0; bits < 16; ++bits) {
          if ((bits & ~choices) != 0) continue;
          const Escaping e{.shortForm = shortForm,
                           .slash = (bits & 1) != 0,
                           .html = (bits & 2) != 0,
                           .upperHex = (bits & 4) != 0,
                           .lineSeparators = (bits & 8) != 0,
                           .invalid = invalid};
          addForm(forms, jsonEscaped(s, e));
        }
      }
    }
    const std::string quoted = quote(s);
    addForm(forms, quoted.substr(1, quoted.size() - 2));
  }
  std::stable_sort(forms.begin(), forms.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return forms;
}

std::string maskForms(std::string_view text, const std::vector<std::string>& forms) {
  std::string out(text);
  for (const std::string& form : forms) {
    std::string next;
    size_t from = 0;
    for (size_t at = out.find(form); at != std::string::npos; at = out.find(form, from)) {
      next.append(out, from, at - from);
      next += kMask;
      from = at + form.size();
    }
    if (from == 0) continue;
    next += std::string_view(out).substr(from);
    out = std::move(next);
  }
  return out;
}

// Where to cut a body of more than `limit` bytes: at `limit`, or past a
// secret that would stand across the cut (half of it would escape the mask).
size_t cutPoint(std::string_view body, size_t limit, const std::vector<std::string>& forms) {
  if (body.size() <= limit) return body.size();
  size_t cut = limit;
  for (bool moved = true; moved;) {
    moved = false;
    for (const std::string& form : forms) {
      const size_t from = cut >= form.size() ? cut - form.size() + 1 : 0;
      const size_t at = body.find(form, from);
      if (at != std::string_view::npos && at < cut && at + form.size() > cut) {
        cut = at + form.size();
        moved = true;
      }
    }
  }
  return cut;
}

// The end of the JSON string whose opening quote is at `open`: the index of
// its closing quote, or text.size() when the text ends first.
size_t stringEnd(std::string_view text, size_t open) {
  for (size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i;
    }
  }
  return text.size();
}

size_t skipBlanks(std::string_view text, size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  return i;
}

// A member's name as written between its quotes, escapes decoded (a name
// that does not decode is taken as written).
std::string memberName(std::string_view raw) {
  if (raw.find('\\') == std::string_view::npos) return std::string(raw);
  auto decoded = formats::parseJson("\"" + std::string(raw) + "\"");
  return decoded.ok() && decoded->isString() ? std::string(decoded->asString()) : std::string(raw);
}

// `text` with the value of every member named like a secret
// (formats::isSecretName), and the "content" of the items of a "userFiles"
// list, shown as kMask: a string's characters between its quotes, another
// scalar whole; null, objects and lists stay (their members are looked at in
// turn). One pass over the text, which need not be JSON, nor whole: a value
// that the end of the text cuts is masked to that end.
std::string maskSecretMembers(std::string_view text) {
  std::string out;
  size_t copied = 0;
  long depth = 0;
  long filesDepth = -1;    // the depth inside a "userFiles" list, while in one
  bool filesNext = false;  // the value that follows opens that list
  auto mask = [&](size_t begin, size_t end) {
    if (begin == end) return;
    out.append(text, copied, begin - copied);
    out += kMask;
    copied = end;
  };
  for (size_t i = text.find_first_of("\"{}[]"); i != std::string_view::npos; i = text.find_first_of("\"{}[]", i)) {
    const char c = text[i];
    if (c != '"') {
      if (c == '{' || c == '[') {
        ++depth;
        if (filesNext && c == '[') filesDepth = depth;
      } else {
        if (depth == filesDepth) filesDepth = -1;
        --depth;
      }
      filesNext = false;
      ++i;
      continue;
    }
    filesNext = false;
    const size_t close = stringEnd(text, i);
    if (close == text.size()) break;
    const size_t colon = skipBlanks(text, close + 1);
    if (colon == text.size() || text[colon] != ':') {
      i = close + 1;
      continue;
    }
    const std::string name = memberName(text.substr(i + 1, close - i - 1));
    const size_t value = skipBlanks(text, colon + 1);
    i = value;
    if (name == "userFiles") filesNext = true;
    const bool secret =
        formats::isSecretName(name) || (name == "content" && filesDepth >= 0 && depth == filesDepth + 1);
    if (!secret || value == text.size()) continue;
    if (text[value] == '"') {
      const size_t end = stringEnd(text, value);
      if (end > value + 1) mask(value + 1, end);
      i = end == text.size() ? end : end + 1;
    } else if (text[value] != '{' && text[value] != '[') {
      size_t end = value;
      while (end < text.size() && std::string_view(",}] \t\r\n").find(text[end]) == std::string_view::npos) ++end;
      if (text.substr(value, end - value) != "null") mask(value, end);
      i = end;
    }
  }
  if (copied == 0) return std::string(text);
  out.append(text, copied);
  return out;
}

bool isCredentialHeader(std::string_view lowerName) {
  return lowerName == "authorization" || lowerName == "proxy-authorization";
}

bool isCookieHeader(std::string_view lowerName) { return lowerName == "cookie" || lowerName == "set-cookie"; }

}  // namespace

bool traceRequested(std::string_view value) {
  for (std::string_view word : split(value, ',')) {
    if (trimSpace(word) == "api") return true;
  }
  return false;
}

std::vector<std::string> credentialsOf(const Headers& headers) {
  std::vector<std::string> out;
  for (const auto& [name, value] : headers) {
    if (!isCredentialHeader(toLower(name))) continue;
    const std::string_view v = trimSpace(value);
    const size_t blank = v.find(' ');
    const std::string_view credentials = blank == std::string_view::npos ? v : trimSpace(v.substr(blank + 1));
    if (!credentials.empty()) out.emplace_back(credentials);
  }
  return out;
}

std::string maskSecrets(std::string_view text, const std::vector<std::string>& secrets) {
  return formats::maskUrlPasswords(maskForms(text, secretForms(secrets)), kMask);
}

Trace::Trace(io::Writer* out, const std::vector<std::string>& secrets) : out_(out), secrets_(secretForms(secrets)) {}

Trace Trace::forExchange(const Headers& headers, const std::optional<std::string>& debug) {
  if (!debug || !traceRequested(*debug)) return {nullptr, {}};
  return {&io::stderrWriter(), credentialsOf(headers)};
}

void Trace::request(std::string_view method, std::string_view url, const Headers& headers,
                    std::optional<std::string_view> body) {
  if (out_ == nullptr) return;
  if (hop_++ == 0 && number_ == 0) number_ = ++requestCount;
  std::string text = "* " + label() + ": " + std::string(method) + " " + masked(url) + "\n";
  addHeaders(text, '>', headers);
  if (body && !body->empty()) addBody(text, '>', *body);
  emit(text);
  started_ = std::chrono::steady_clock::now();
}

void Trace::answer(std::string_view statusLine, const Headers& headers, std::string_view body) {
  if (out_ == nullptr) return;
  std::string text = "* " + label() + ": " + masked(statusLine) + "\n";
  addHeaders(text, '<', headers);
  if (!body.empty()) addBody(text, '<', body);
  text += "* " + label() + ": " + elapsed() + "\n";
  emit(text);
}

void Trace::failure(std::string_view error) {
  if (out_ == nullptr) return;
  emit("* " + label() + ": failed after " + elapsed() + ": " + masked(error) + "\n");
}

void Trace::retry(int attempt, int attempts, std::chrono::milliseconds wait, std::string_view why) {
  if (out_ == nullptr) return;
  emit("* " + label() + ": retry, attempt " + std::to_string(attempt) + " of " + std::to_string(attempts) + " in " +
       std::to_string(wait.count()) + " ms, after: " + masked(why) + "\n");
  hop_ = 0;
}

std::string Trace::masked(std::string_view text) const {
  return formats::maskUrlPasswords(maskForms(text, secrets_), kMask);
}

std::string Trace::label() const {
  std::string text = "request " + std::to_string(number_);
  if (hop_ > 1) text += ", hop " + std::to_string(hop_);
  return text;
}

std::string Trace::elapsed() const {
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started_;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f ms", took.count());
  return buf;
}

void Trace::addHeaders(std::string& text, char mark, const Headers& headers) const {
  for (const auto& [name, value] : headers) {
    const std::string lower = toLower(name);
    std::string shown;
    if (isCredentialHeader(lower)) {
      const std::string_view v = trimSpace(value);
      const size_t blank = v.find(' ');
      shown = blank == std::string_view::npos ? std::string(kMask)
                                              : std::string(v.substr(0, blank + 1)) + std::string(kMask);
    } else if (isCookieHeader(lower) || formats::isSecretName(name)) {
      shown = kMask;
    } else {
      shown = masked(value);
    }
    text += mark;
    text += ' ';
    text += masked(name) + ": " + shown + "\n";
  }
}

void Trace::addBody(std::string& text, char mark, std::string_view body) const {
  const size_t cut = cutPoint(body, kTraceBodyLimit, secrets_);
  std::string shown = maskSecretMembers(maskForms(body.substr(0, cut), secrets_));
  if (!shown.empty() && shown.back() == '\n') shown.pop_back();
  text += mark;
  text += '\n';
  for (std::string_view line : split(shown, '\n')) {
    text += mark;
    text += ' ';
    text.append(line);
    text += '\n';
  }
  if (cut < body.size()) {
    text += "* " + label() + ": " + std::to_string(body.size() - cut) + " more bytes of the body left out\n";
  }
}

void Trace::emit(const std::string& text) {
  const std::lock_guard lock(writeMutex);
  // What a server sent must not drive the terminal.
  (void)out_->write(escapeControls(text));
}

}  // namespace zelvan::client::http

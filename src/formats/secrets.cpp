/*
 * Decides which member names hold secrets and finds or masks passwords inside URL-like text.
 * isSecretName first folds the name to lower case without separators and looks for the long secret
 * words anywhere in it. It then splits the name into words to catch the short words, but only when
 * they stand whole. urlPassword and maskUrlPasswords both try each "://" in turn and ask
 * passwordAt where the password after it lies; hasUrlPassword just tests urlPassword for
 * emptiness.
 */
#include "formats/secrets.h"

#include <array>
#include <cctype>

namespace zelvan::formats {

namespace {

bool isSeparator(char c) { return c == '_' || c == '-' || c == '.' || c == ' '; }

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool isUpper(char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }

// Where the password of the URL-like part whose "://" stands at `sep` lies:
// [begin, end) of the text between the first ":" of the user information
// and its "@"; begin == end when there is none.
struct Span {
  size_t begin = 0;
  size_t end = 0;
};

Span passwordAt(std::string_view value, size_t sep) {
  const size_t start = sep + 3;
  size_t authorityEnd = start;
  while (authorityEnd < value.size()) {
    const char c = value[authorityEnd];
    if (c == '/' || c == '?' || c == '#' || std::isspace(static_cast<unsigned char>(c)) != 0 || c == '"' || c == '\'') {
      break;
    }
    ++authorityEnd;
  }
  const std::string_view authority = value.substr(start, authorityEnd - start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  const size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos || colon + 1 == at) return {};
  return {start + colon + 1, start + at};
}

}  // namespace

bool isSecretName(std::string_view name) {
  std::string joined;
  joined.reserve(name.size());
  for (char c : name) {
    if (!isSeparator(c)) joined += lower(c);
  }
  static constexpr std::array<std::string_view, 8> kWords = {"password", "passwd",     "passphrase", "secret",
                                                             "token",    "privatekey", "apikey",     "credential"};
  for (std::string_view word : kWords) {
    if (joined.find(word) != std::string::npos) return true;
  }
  // Short words count only as whole words: "pass" but not "compass".
  std::string word;
  auto shortSecret = [&word] { return word == "pass" || word == "pwd" || word == "pw"; };
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // A boundary is a separator, or an upper-case letter after a letter that is neither upper case
    // nor a separator. So "apiPwd" splits into "api" and "pwd" and counts, while "XPass" stays one
    // word, "xpass", and does not.
    const bool boundary = isSeparator(c) || (isUpper(c) && i > 0 && !isUpper(name[i - 1]) && !isSeparator(name[i - 1]));
    if (boundary) {
      if (shortSecret()) return true;
      word.clear();
    }
    if (!isSeparator(c)) word += lower(c);
  }
  // The last word has no boundary after it, so it is checked here.
  return shortSecret();
}

std::string urlPassword(std::string_view value) {
  // Searching again from sep + 3 moves past this "://" so that later URL-like parts are tried as
  // well.
  for (size_t sep = value.find("://"); sep != std::string_view::npos; sep = value.find("://", sep + 3)) {
    const Span s = passwordAt(value, sep);
    if (s.begin != s.end) return std::string(value.substr(s.begin, s.end - s.begin));
  }
  return {};
}

bool hasUrlPassword(std::string_view value) { return !urlPassword(value).empty(); }

std::string maskUrlPasswords(std::string_view value, std::string_view mask) {
  std::string out;
  size_t from = 0;
  for (size_t sep = value.find("://"); sep != std::string_view::npos; sep = value.find("://", sep + 3)) {
    // Skips a "://" that lies inside a password already masked, which the previous pass has copied
    // past.
    if (sep < from) continue;
    const Span s = passwordAt(value, sep);
    if (s.begin == s.end) continue;
    out.append(value.substr(from, s.begin - from));
    out.append(mask);
    from = s.end;
  }
  // A masked password starts at least four bytes in, so from stays 0 only when nothing was masked;
  // the value is then returned whole.
  if (from == 0) return std::string(value);
  out.append(value.substr(from));
  return out;
}

}  // namespace zelvan::formats

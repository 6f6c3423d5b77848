#include "client/pem.h"

#include <optional>

#include "base/strings.h"

namespace zelvan::client {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

int base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with padding; white space anywhere is ignored.
std::optional<std::string> decodeBase64(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact.push_back(c);
  }
  if (compact.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(compact.size() / 4 * 3);
  for (size_t i = 0; i < compact.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = compact[i + k];
      if (c == '=') {
        // Padding only in the last two places of the last quantum.
        if (i + 4 != compact.size() || k < 2) return std::nullopt;
        ++pad;
        v[k] = 0;
      } else {
        if (pad > 0) return std::nullopt;
        v[k] = base64Value(static_cast<unsigned char>(c));
        if (v[k] < 0) return std::nullopt;
      }
    }
    uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

// The line starting at `pos` (without its line break) and where the next
// line starts.
std::string_view lineAt(std::string_view text, size_t pos, size_t& next) {
  size_t nl = text.find('\n', pos);
  next = nl == std::string_view::npos ? text.size() : nl + 1;
  std::string_view line = text.substr(pos, (nl == std::string_view::npos ? text.size() : nl) - pos);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// Start of the next line beginning with `marker`, from `pos` on.
size_t findAtLineStart(std::string_view text, std::string_view marker, size_t pos) {
  while ((pos = text.find(marker, pos)) != std::string_view::npos) {
    if (pos == 0 || text[pos - 1] == '\n') return pos;
    pos += marker.size();
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<std::string> certificateBlocks(std::string_view pem) {
  std::vector<std::string> certs;
  size_t pos = 0;
  while ((pos = findAtLineStart(pem, kBegin, pos)) != std::string_view::npos) {
    size_t bodyStart = 0;
    std::string_view beginLine = lineAt(pem, pos, bodyStart);
    pos = bodyStart;
    if (beginLine.size() < kBegin.size() + kDashes.size() || !endsWith(beginLine, kDashes)) continue;
    std::string_view type = beginLine.substr(kBegin.size(), beginLine.size() - kBegin.size() - kDashes.size());

    const std::string endLine = std::string(kEnd) + std::string(type) + std::string(kDashes);
    size_t end = findAtLineStart(pem, endLine, bodyStart);
    if (end == std::string_view::npos) continue;
    std::string_view body = pem.substr(bodyStart, end - bodyStart);
    lineAt(pem, end, pos);

    // A block with headers ("Proc-Type: ...") has a colon on its first line.
    size_t unused = 0;
    bool hasHeaders = lineAt(body, 0, unused).find(':') != std::string_view::npos;
    if (type != "CERTIFICATE" || hasHeaders) continue;
    if (auto der = decodeBase64(body)) certs.push_back(std::move(*der));
  }
  return certs;
}

}  // namespace zelvan::client

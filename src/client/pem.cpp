#include "client/pem.h"

#include <optional>

#include "base/strings.h"
#include "formats/base64.h"

namespace zelvan::client {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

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
    // Go on after the end line.
    const size_t endLineStart = end;
    lineAt(pem, endLineStart, pos);

    // A block with headers ("Proc-Type: ...") has a colon on its first line.
    size_t unused = 0;
    bool hasHeaders = lineAt(body, 0, unused).find(':') != std::string_view::npos;
    if (type != "CERTIFICATE" || hasHeaders) continue;
    if (auto der = formats::base64Decode(body, formats::Base64Padding::Required)) certs.push_back(std::move(*der));
  }
  return certs;
}

}  // namespace zelvan::client

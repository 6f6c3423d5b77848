// The content type of a body file, by the content-sniffing rules of HTTP
// (the "unknown MIME type" rules, markup included): signatures of markup,
// documents, images, audio, video and archives in the first 512 bytes, then
// text unless a binary byte shows up.
#include <array>
#include <cstdint>

#include "cmd/api/api.h"

namespace zelvan::cmd::api {

namespace {

constexpr size_t kSniffLength = 512;

bool isWhitespace(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool startsAt(std::string_view data, size_t at, std::string_view literal) {
  return data.size() >= at + literal.size() && data.substr(at, literal.size()) == literal;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// `tag` (upper case) without regard to case, then a blank or ">".
bool isTagStart(std::string_view data, std::string_view tag) {
  if (data.size() <= tag.size()) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    if (upper(data[i]) != tag[i]) return false;
  }
  return data[tag.size()] == ' ' || data[tag.size()] == '>';
}

bool isHtml(std::string_view data) {
  static constexpr std::array<std::string_view, 17> kTags = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (std::string_view tag : kTags) {
    if (isTagStart(data, tag)) return true;
  }
  return false;
}

// An ISO base media file whose brand (major or compatible) is "mp4".
bool isMp4(std::string_view data) {
  if (data.size() < 12) return false;
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(data[i])); };
  const uint32_t boxSize = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  if (data.size() < boxSize || boxSize % 4 != 0 || !startsAt(data, 4, "ftyp")) return false;
  if (startsAt(data, 8, "mp4")) return true;
  for (size_t at = 16; at < boxSize; at += 4) {
    if (startsAt(data, at, "mp4")) return true;
  }
  return false;
}

struct Signature {
  std::string_view prefix;
  std::string_view type;
  size_t at = 0;               // offset of `more`
  std::string_view more = {};  // a second literal at `at`
};

// Checked in order; byte-exact. String literals with NUL bytes are sized
// explicitly.
const std::array<Signature, 21> kSignatures = {{
    {"%PDF-", "application/pdf"},
    {"%!PS-Adobe-", "application/postscript"},
    {"\xFE\xFF", "text/plain; charset=utf-16be"},
    {"\xFF\xFE", "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
    {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
    {std::string_view("\x00\x00\x02\x00", 4), "image/x-icon"},
    {"BM", "image/bmp"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"RIFF", "image/webp", 8, "WEBPVP"},
    {"\x89PNG\x0D\x0A\x1A\x0A", "image/png"},
    {"\xFF\xD8\xFF", "image/jpeg"},
    {"FORM", "audio/aiff", 8, "AIFF"},
    {"ID3", "audio/mpeg"},
    {std::string_view("OggS\x00", 5), "application/ogg"},
    {std::string_view("MThd\x00\x00\x00\x06", 8), "audio/midi"},
    {"RIFF", "video/avi", 8, "AVI "},
    {"RIFF", "audio/wave", 8, "WAVE"},
    {"\x1A\x45\xDF\xA3", "video/webm"},
    {"\x1F\x8B\x08", "application/x-gzip"},
}};

const std::array<Signature, 3> kArchives = {{
    {"PK\x03\x04", "application/zip"},
    {std::string_view("Rar!\x1A\x07\x00", 7), "application/x-rar-compressed"},
    {std::string_view("Rar!\x1A\x07\x01\x00", 8), "application/x-rar-compressed"},
}};

bool matches(std::string_view data, const Signature& s) {
  return startsAt(data, 0, s.prefix) && (s.more.empty() || startsAt(data, s.at, s.more));
}

// Bytes that never occur in text.
bool isBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string sniffContentType(std::string_view data) {
  data = data.substr(0, kSniffLength);

  std::string_view markup = data;
  while (!markup.empty() && isWhitespace(static_cast<unsigned char>(markup[0]))) markup.remove_prefix(1);
  if (isHtml(markup)) return "text/html; charset=utf-8";
  if (startsAt(markup, 0, "<?xml")) return "text/xml; charset=utf-8";

  for (const Signature& s : kSignatures) {
    if (matches(data, s)) return std::string(s.type);
  }
  if (isMp4(data)) return "video/mp4";
  for (const Signature& s : kArchives) {
    if (matches(data, s)) return std::string(s.type);
  }

  for (char c : data) {
    if (isBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace zelvan::cmd::api

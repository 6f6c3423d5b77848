/*
 * Encodes bytes as base64, three bytes into four alphabet symbols, and pads a one- or two-byte
 * tail with "=". Decoding goes the other way: it gathers 6-bit values into a bit buffer and emits
 * a byte each time eight bits are ready. Only Required mode checks the shape of the ending.
 */
#include "formats/base64.h"

#include <cstdint>

namespace zelvan::formats {

std::string base64Encode(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Exact output size: for 5 bytes, (5 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // The cast to unsigned char comes first, so bytes of 0x80 and above do not sign-extend into the
  // high bits of n.
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  size_t rest = data.size() - i;
  // One leftover byte gives 8 bits, which fill two symbols (the second with four zero bits), then
  // two "=".
  if (rest == 1) {
    uint32_t n = byte(i) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text, Base64Padding padding) {
  auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  size_t symbols = 0;  // alphabet characters and "="
  size_t pads = 0;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
    ++symbols;
    if (c == '=') {
      ++pads;
      continue;
    }
    int s = sextet(c);
    // A symbol after any "=" fails, so padding can only end the text.
    if (s < 0 || pads > 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(s);
    bits += 6;
    // After each step bits stays below 8, so at most 14 bits are live. Older bits shifted out of
    // acc are never read. For "TW", T (19) and W (22) make 12 bits; the top eight give 77 ('M')
    // and four bits remain.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Lenient accepts "TWE" as "Ma" and drops the last two bits. Required rejects it because 3
  // symbols is not a multiple of 4.
  if (padding == Base64Padding::Required && (symbols % 4 != 0 || pads > 2)) return std::nullopt;
  return out;
}

}  // namespace zelvan::formats

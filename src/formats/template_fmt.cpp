/*
 * Formats template values into a caller's string, following print, println and printf rules. Each
 * public entry builds a Printer around the output string. print and println render every argument
 * with the verb 'v'. printf scans the format and, for each directive, parses flags, an argument
 * index, width and precision into the shared Flags, then sends the argument by value kind to a
 * per-type formatter that pads through pad/writePadding. Free helpers turn doubles into
 * e/f/g/hex/binary text. Nested arrays and objects recurse through printContainer, which sets a
 * sticky too-deep state once the StackGuard reports exhaustion; the entry then returns false with
 * partial output.
 */
#include "formats/template_fmt.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "formats/json.h"
#include "formats/numbers.h"
#include "formats/template_text.h"

namespace zelvan::formats::tmpl {

namespace {

// Index 16 holds the letter of the hexadecimal prefix; fmtInteger and fmtSx read it through
// digits[16] to pick "0x" or "0X".
constexpr const char* kLowerDigits = "0123456789abcdefx";
constexpr const char* kUpperDigits = "0123456789ABCDEFX";
// 2 << 20 is 2,097,152; every Printer hands it to its StackGuard, which limits container
// recursion.
constexpr size_t kStackBudget = size_t{2} << 20;
constexpr int kMaxNum = 1000000;  // widths and precisions beyond this are nonsense

// 24 bytes hold the longest int64 text (20 characters with the sign) plus snprintf's terminating
// NUL.
void appendInt(std::string& out, int64_t v) {
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  out.append(buf, static_cast<size_t>(n));
}

void appendUint(std::string& out, uint64_t v) {
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
  out.append(buf, static_cast<size_t>(n));
}

// printf into a string; the precision may be large.
std::string cFormat(const char* spec, int prec, double v) {
  // snprintf returns the length it needed, without the NUL; short results fit the 64-byte stack
  // buffer, while longer ones (e.g. "%.*f" with precision 100) take a second pass into a string of
  // n + 1 bytes, trimmed afterwards. A negative return gives an empty string.
  char small[64];
  int n = std::snprintf(small, sizeof small, spec, prec, v);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), spec, prec, v);
  big.resize(static_cast<size_t>(n));
  return big;
}

// A double as sign, integer mantissa (the implicit leading 1 included) and
// the binary exponent of its lowest bit: |v| = mant * 2^exp.
struct FloatParts {
  bool neg;
  uint64_t mant;
  int exp;
};

// Reads the IEEE-754 bits directly. A biased exponent of 0 (zero or subnormal) is treated as 1
// with no implicit bit. The bias 1023 and the 52 fraction bits are then subtracted, so 1.0 gives
// mant 2^52, exp -52, and 0.0 gives mant 0, exp -1074.
FloatParts floatParts(double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  FloatParts p{(bits >> 63) != 0, bits & ((uint64_t{1} << 52) - 1), static_cast<int>((bits >> 52) & 0x7FF)};
  if (p.exp == 0) {
    ++p.exp;  // subnormal
  } else {
    p.mant |= uint64_t{1} << 52;
  }
  p.exp += -1023 - 52;
  return p;
}

// Binary form: mantissa "p" exponent, as in 4503599627370496p-52.
std::string floatBinary(double v) {
  // Prints the FloatParts unchanged, so 1.0 gives "4503599627370496p-52" and zero gives "0p-1074".
  // A non-negative exponent gets an explicit '+'.
  auto [neg, mant, exp] = floatParts(v);
  std::string out = neg ? "-" : "";
  appendUint(out, mant);
  out += 'p';
  if (exp >= 0) out += '+';
  appendInt(out, exp);
  return out;
}

// Hexadecimal form: 0x1.8p+01; prec < 0 for the shortest.
std::string floatHex(double v, int prec, char fmt) {
  auto [neg, mant, exp] = floatParts(v);
  // For a normal number the leading bit sits at 2^52 of mant, so adding 52 gives its weight. Zero
  // is forced to exponent 0 so it prints as "0x0p+00".
  exp += 52;  // the exponent of the leading bit
  if (mant == 0) exp = 0;
  // The leading 1 (if any) at bit 60.
  mant <<= 60 - 52;
  // The leading 1 now sits at bit 60; subnormals lack it, so they are shifted up until it appears,
  // lowering the exponent once per shift.
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  // Rounds to prec hex digits. At 15 or more digits every one of the 60 fraction bits already
  // fits, so nothing is dropped. extra holds the dropped bits moved to the top of the 60-bit
  // field, so 2^59 means exactly one half.
  if (prec >= 0 && prec < 15) {
    auto shift = static_cast<unsigned>(prec * 4);
    uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    // Round half to even: OR-ing the kept last bit makes an exact half round up only when that bit
    // is odd. For 1.5 with prec 0, extra is 2^59 and mant is 1, so it becomes 2.
    if ((extra | (mant & 1)) > (uint64_t{1} << 59)) ++mant;
    mant <<= 60 - shift;
    // Rounding carried into bit 61 (1.5 at prec 0 becomes 2), so the value is renormalized to a
    // leading 1 with the exponent raised by one, giving "0x1p+01".
    if ((mant & (uint64_t{1} << 61)) != 0) {
      mant >>= 1;
      ++exp;
    }
  }
  const char* hex = fmt == 'X' ? kUpperDigits : kLowerDigits;
  std::string out = neg ? "-" : "";
  out += '0';
  out += fmt;
  // Bit 60 is the only integer digit: 1 for any nonzero value, 0 for zero. The shift then moves
  // the first fraction nibble to bits 60-63.
  out += static_cast<char>('0' + ((mant >> 60) & 1));
  mant <<= 4;
  // The shortest form emits nibbles until no bits remain (1.5 gives "0x1.8p+00"). A fixed
  // precision emits exactly prec digits, which become zeros once the bits run out.
  if (prec < 0 && mant != 0) {
    out += '.';
    while (mant != 0) {
      out += hex[(mant >> 60) & 15];
      mant <<= 4;
    }
  } else if (prec > 0) {
    out += '.';
    for (int i = 0; i < prec; ++i) {
      out += hex[(mant >> 60) & 15];
      mant <<= 4;
    }
  }
  out += fmt == 'X' ? 'P' : 'p';
  out += exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  // The exponent always has at least two digits.
  if (exp < 10) out += '0';
  appendInt(out, exp);
  return out;
}

// A float in the given format ('e', 'E', 'f', 'g', 'G', 'x', 'X', 'b');
// prec < 0 for the shortest text that reads back as v.
std::string formatFloat(double v, char fmt, int prec) {
  // NaN and infinities are handled before the verb, so every verb gives "NaN", "+Inf" or "-Inf".
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  switch (fmt) {
    case 'b':
      return floatBinary(v);
    case 'x':
    case 'X':
      return floatHex(v, prec, fmt);
    case 'g':
    case 'G':
      // The shortest %g text comes from formatFloatG; for 'G' only its exponent letter is
      // upper-cased.
      if (prec < 0) {
        std::string s = formatFloatG(v);
        if (fmt == 'G') {
          for (char& c : s)
            if (c == 'e') c = 'E';
        }
        return s;
      }
      // A %g precision of 0 is passed as 1.
      return cFormat(fmt == 'g' ? "%.*g" : "%.*G", prec == 0 ? 1 : prec, v);
    case 'e':
      return cFormat("%.*e", prec < 0 ? 6 : prec, v);
    case 'E':
      return cFormat("%.*E", prec < 0 ? 6 : prec, v);
    default:
      // 'f' and any unlisted letter land here, using six decimals when no precision is given.
      return cFormat("%.*f", prec < 0 ? 6 : prec, v);
  }
}

// The flags of the directive being formatted; printf resets them before each one. For the verbs
// 'v' and 'w', '#' and '+' are moved into sharpV and plusV, so the numeric formatters do not treat
// them as the alternate form or a forced sign.
struct Flags {
  bool widPresent = false;
  bool precPresent = false;
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  bool plusV = false;   // %+v
  bool sharpV = false;  // %#v
  int wid = 0;
  int prec = 0;
};

// Appends into the caller's string through the reference buf_, so that string must outlive the
// Printer. All formatters read f_; several change a flag and put it back before returning.
class Printer {
 public:
  explicit Printer(std::string& out) : buf_(out), guard_(kStackBudget) {}

  bool ok() const { return !tooDeep_; }

  void print(const std::vector<Val>& args) {
    // A blank goes only between two adjacent non-string operands (nil counts as non-string), so 1,
    // 2, "a", 3 prints "1 2a3".
    bool prevString = false;
    for (size_t i = 0; i < args.size(); ++i) {
      bool isString = args[i].valid() && args[i].value().isString();
      if (i > 0 && !isString && !prevString) buf_ += ' ';
      printArg(args[i], 'v');
      prevString = isString;
    }
  }

  void println(const std::vector<Val>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
      if (i > 0) buf_ += ' ';
      printArg(args[i], 'v');
    }
    buf_ += '\n';
  }

  void printf(std::string_view format, const std::vector<Val>& a);

 private:
  // ---- Padding and the primitive forms ----

  void writePadding(int n) {
    // Zeros are used only with the '0' flag and no '-'; a count of zero or less writes nothing.
    if (n <= 0) return;
    buf_.append(static_cast<size_t>(n), f_.zero && !f_.minus ? '0' : ' ');
  }

  void pad(std::string_view s) {
    if (!f_.widPresent || f_.wid == 0) {
      buf_ += s;
      return;
    }
    // Width is compared with runeCount(s), not the byte size: width 5 around "ab" adds 3 pad
    // characters, before the text or, with '-', after it.
    int width = f_.wid - static_cast<int>(runeCount(s));
    if (!f_.minus) {
      writePadding(width);
      buf_ += s;
    } else {
      buf_ += s;
      writePadding(width);
    }
  }

  // Used where zero padding must not apply: fmtInteger has already turned it into leading digits,
  // and zeros would corrupt "U+" forms or quoted text.
  void padNoZero(std::string_view s) {
    bool oldZero = f_.zero;
    f_.zero = false;
    pad(s);
    f_.zero = oldZero;
  }

  // Keeps the first prec runes, stepping by the widths decodeRune reports; precision 0 yields an
  // empty view.
  std::string_view truncate(std::string_view s) const {
    if (!f_.precPresent) return s;
    size_t i = 0;
    for (int n = 0; n < f_.prec && i < s.size(); ++n) i += decodeRune(s, i).width;
    return s.substr(0, i);
  }

  // Builds the text backwards: digits least significant first, then zero fill, prefix and sign,
  // all reversed at the end. For %05d of -42 the digits "24" are filled to "2400", then '-' is
  // added and the text reverses to "-0042".
  void fmtInteger(uint64_t u, int base, bool isSigned, char32_t verb, const char* digits) {
    bool negative = isSigned && static_cast<int64_t>(u) < 0;
    // Two's-complement negation yields the magnitude, including 2^63 for the smallest int64.
    if (negative) u = ~u + 1;
    int prec = 0;
    if (f_.precPresent) {
      prec = f_.prec;
      // An explicit precision of 0 with the value 0 prints no digits, only the width in spaces.
      if (prec == 0 && u == 0) {
        bool oldZero = f_.zero;
        f_.zero = false;
        writePadding(f_.wid);
        f_.zero = oldZero;
        return;
      }
    } else if (f_.zero && !f_.minus && f_.widPresent) {
      // '0' with a width and no precision becomes a minimum digit count, one less when a sign
      // character will be added.
      prec = f_.wid;
      if (negative || f_.plus || f_.space) --prec;  // room for the sign
    }
    std::string num;
    do {
      num += digits[u % static_cast<unsigned>(base)];
      u /= static_cast<unsigned>(base);
    } while (u != 0);
    while (static_cast<int>(num.size()) < prec) num += '0';
    if (f_.sharp) {
      if (base == 2) {
        num += "b0";
      } else if (base == 8) {
        // An octal '#' adds a leading 0 only when the number does not already start with one.
        if (num.back() != '0') num += '0';
      } else if (base == 16) {
        num += digits[16];
        num += '0';
      }
    }
    // 'O' always adds the "0o" prefix, stored reversed like the other prefixes.
    if (verb == 'O') num += "o0";
    if (negative) {
      num += '-';
    } else if (f_.plus) {
      num += '+';
    } else if (f_.space) {
      num += ' ';
    }
    std::string text(num.rbegin(), num.rend());
    padNoZero(text);
  }

  // Uppercase hex with at least four digits (more if the precision asks for it); the loop runs
  // once even for 0. For 0x41, '#' adds " 'A'" when isPrintable accepts the rune.
  void fmtUnicode(uint64_t u) {
    int prec = 4;
    if (f_.precPresent && f_.prec > 4) prec = f_.prec;
    std::string hex;
    for (uint64_t v = u; v != 0 || hex.empty(); v >>= 4) hex.insert(hex.begin(), kUpperDigits[v & 0xF]);
    std::string text = "U+";
    if (static_cast<int>(hex.size()) < prec) text.append(static_cast<size_t>(prec) - hex.size(), '0');
    text += hex;
    if (f_.sharp && u <= kMaxRune && isPrintable(static_cast<char32_t>(u))) {
      text += " '";
      appendRune(text, static_cast<char32_t>(u));
      text += '\'';
    }
    padNoZero(text);
  }

  // A precision from the flags replaces the caller's default. A sign character is forced into
  // num[0] so num[1] can be examined; that '+' is dropped again at the end unless '+' was given.
  void fmtFloatRaw(double v, char32_t verb, int prec) {
    if (f_.precPresent) prec = f_.prec;
    char fmt = verb == 'v' ? 'g' : verb == 'F' ? 'f' : static_cast<char>(verb);
    std::string num = formatFloat(v, fmt, prec);
    if (num[0] != '-' && num[0] != '+') num.insert(num.begin(), '+');
    if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
    // Infinities and NaN are not padded with zeros.
    if (num[1] == 'I' || num[1] == 'N') {
      // NaN keeps a leading sign or blank only when '+' or ' ' asked for one.
      if (num[1] == 'N' && !f_.space && !f_.plus) num.erase(0, 1);
      padNoZero(num);
      return;
    }
    // '#': always a decimal point; for %g keep trailing zeros.
    if (f_.sharp && verb != 'b') {
      int digits = 0;
      if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') digits = prec < 0 ? 6 : prec;
      std::string tail;
      bool hasDot = false;
      bool sawNonzero = false;
      for (size_t i = 1; i < num.size(); ++i) {
        char c = num[i];
        if (c == '.') {
          hasDot = true;
        } else if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
          // The exponent ('p' for hexadecimal) goes after the padding.
          tail = num.substr(i);
          num.resize(i);
          break;
        } else {
          if (c != '0') sawNonzero = true;
          if (sawNonzero) --digits;
        }
      }
      if (!hasDot) {
        // For the value 0, "+0" has no nonzero digit, so its 0 is counted here, giving "0.00000".
        if (num.size() == 2 && num[1] == '0') --digits;  // a leading 0 counts once
        num += '.';
      }
      while (digits > 0) {
        num += '0';
        --digits;
      }
      num += tail;
    }
    if (f_.plus || num[0] != '+') {
      // With zero padding the sign goes before the zeros.
      if (f_.zero && !f_.minus && f_.widPresent && f_.wid > static_cast<int>(num.size())) {
        buf_ += num[0];
        writePadding(f_.wid - static_cast<int>(num.size()));
        buf_.append(num, 1);
        return;
      }
      pad(num);
      return;
    }
    // The forced '+' is dropped; zero padding then runs through pad, so %08.2f of 3.14 gives
    // "00003.14".
    pad(std::string_view(num).substr(1));
  }

  // Hex dump of the bytes, two digits per byte, limited to prec bytes. width is the exact output
  // length, used for padding. With "% #x", "ab" gives 2*2=4, doubled to 8 for the per-byte
  // prefixes, plus 1 blank = 9, which is the length of "0x61 0x62".
  void fmtSx(std::string_view s, const char* digits) {
    size_t length = s.size();
    if (f_.precPresent && f_.prec >= 0 && static_cast<size_t>(f_.prec) < length) length = static_cast<size_t>(f_.prec);
    int width = 2 * static_cast<int>(length);
    if (width > 0) {
      if (f_.space) {
        if (f_.sharp) width *= 2;
        width += static_cast<int>(length) - 1;
      } else if (f_.sharp) {
        width += 2;
      }
    } else {
      if (f_.widPresent) writePadding(f_.wid);
      return;
    }
    if (f_.widPresent && f_.wid > width && !f_.minus) writePadding(f_.wid - width);
    if (f_.sharp) {
      buf_ += '0';
      buf_ += digits[16];
    }
    for (size_t i = 0; i < length; ++i) {
      if (f_.space && i > 0) {
        buf_ += ' ';
        if (f_.sharp) {
          buf_ += '0';
          buf_ += digits[16];
        }
      }
      auto c = static_cast<unsigned char>(s[i]);
      buf_ += digits[c >> 4];
      buf_ += digits[c & 0xF];
    }
    if (f_.widPresent && f_.wid > width && f_.minus) writePadding(f_.wid - width);
  }

  void fmtQ(std::string_view s) {
    s = truncate(s);
    // With '#', a backquoted raw form is used when canBackquote accepts the (truncated) text;
    // otherwise quote is called with the '+' flag.
    if (f_.sharp && canBackquote(s)) {
      std::string q = "`";
      q += s;
      q += '`';
      pad(q);
      return;
    }
    pad(quote(s, f_.plus));
  }

  // Code points above kMaxRune become kRuneError for %c and %q.
  static char32_t runeOf(uint64_t c) { return c > kMaxRune ? kRuneError : static_cast<char32_t>(c); }

  // ---- Values by type ----

  void badVerb(char32_t verb, const Val& v) {
    buf_ += "%!";
    appendRune(buf_, verb);
    buf_ += '(';
    if (v.valid()) {
      buf_ += typeName(v.value(), v.isByte());
      buf_ += '=';
      printLeafOrValue(v, 'v', 0);
    } else {
      buf_ += "<nil>";
    }
    buf_ += ')';
  }

  void fmtBool(bool b, char32_t verb, const Val& v) {
    if (verb == 't' || verb == 'v') {
      pad(b ? "true" : "false");
    } else {
      badVerb(verb, v);
    }
  }

  void fmtInt(uint64_t u, bool isSigned, char32_t verb, const Val& v) {
    switch (verb) {
      case 'v':
        // %#v shows unsigned values as 0x-prefixed hex and signed ones in decimal; the '#' flag is
        // switched on only for that call.
        if (f_.sharpV && !isSigned) {
          bool sharp = f_.sharp;
          f_.sharp = true;
          fmtInteger(u, 16, false, 'v', kLowerDigits);
          f_.sharp = sharp;
        } else {
          fmtInteger(u, 10, isSigned, verb, kLowerDigits);
        }
        return;
      case 'd':
        fmtInteger(u, 10, isSigned, verb, kLowerDigits);
        return;
      case 'b':
        fmtInteger(u, 2, isSigned, verb, kLowerDigits);
        return;
      case 'o':
      case 'O':
        fmtInteger(u, 8, isSigned, verb, kLowerDigits);
        return;
      case 'x':
        fmtInteger(u, 16, isSigned, verb, kLowerDigits);
        return;
      case 'X':
        fmtInteger(u, 16, isSigned, verb, kUpperDigits);
        return;
      case 'c': {
        std::string s;
        appendRune(s, runeOf(u));
        pad(s);
        return;
      }
      case 'q':
        pad(quoteRune(runeOf(u), f_.plus));
        return;
      case 'U':
        fmtUnicode(u);
        return;
      default:
        badVerb(verb, v);
        return;
    }
  }

  // 'v' and the shortest-capable verbs default to the shortest text (-1); f, e, E and F default to
  // six digits.
  void fmtFloat(double d, char32_t verb, const Val& v) {
    switch (verb) {
      case 'v':
        fmtFloatRaw(d, 'g', -1);
        return;
      case 'b':
      case 'g':
      case 'G':
      case 'x':
      case 'X':
        fmtFloatRaw(d, verb, -1);
        return;
      case 'f':
      case 'e':
      case 'E':
      case 'F':
        fmtFloatRaw(d, verb, 6);
        return;
      default:
        badVerb(verb, v);
        return;
    }
  }

  void fmtString(std::string_view s, char32_t verb, const Val& v) {
    switch (verb) {
      case 'v':
        if (f_.sharpV) {
          fmtQ(s);
        } else {
          pad(truncate(s));
        }
        return;
      case 's':
        pad(truncate(s));
        return;
      case 'x':
        fmtSx(s, kLowerDigits);
        return;
      case 'X':
        fmtSx(s, kUpperDigits);
        return;
      case 'q':
        fmtQ(s);
        return;
      default:
        badVerb(verb, v);
        return;
    }
  }

  // A missing value prints "<nil>" only for %T and %v. %T prints the type name cut to the
  // precision, and %p is always reported as a bad verb.
  void printArg(const Val& arg, char32_t verb) {
    if (!arg.valid()) {
      if (verb == 'T' || verb == 'v') {
        pad("<nil>");
      } else {
        badVerb(verb, arg);
      }
      return;
    }
    if (verb == 'T') {
      pad(truncate(typeName(arg.value(), arg.isByte())));
      return;
    }
    if (verb == 'p') {
      badVerb(verb, arg);
      return;
    }
    printLeafOrValue(arg, verb, 0);
  }

  void printLeafOrValue(const Val& v, char32_t verb, int depth) {
    const Value& value = v.value();
    switch (value.kind()) {
      case Value::Kind::Bool:
        fmtBool(value.asBool(), verb, v);
        return;
      case Value::Kind::Int:
        // Values marked as bytes are formatted as unsigned, so they never get a minus sign.
        fmtInt(static_cast<uint64_t>(value.asInt()), !v.isByte(), verb, v);
        return;
      case Value::Kind::Uint:
        fmtInt(value.asUint(), false, verb, v);
        return;
      case Value::Kind::Float:
        fmtFloat(value.asFloat(), verb, v);
        return;
      case Value::Kind::String:
        fmtString(value.asString(), verb, v);
        return;
      case Value::Kind::Null:
        // Null prints "<nil>" whatever the verb and flags.
        buf_ += "<nil>";
        return;
      case Value::Kind::Array:
      case Value::Kind::Object:
        // Only a bare %v (no flags, width or precision) takes the same text as appendPlain;
        // anything else is formatted element by element.
        if (verb == 'v' && isPlain()) {
          appendPlain(buf_, value);
        } else {
          printContainer(value, verb, depth);
        }
        return;
    }
  }

  bool isPlain() const {
    return !f_.widPresent && !f_.precPresent && !f_.minus && !f_.plus && !f_.sharp && !f_.space && !f_.zero &&
           !f_.plusV && !f_.sharpV;
  }

  // An element of a container: an interface slot, so null prints as nil.
  void printElem(const Value& e, char32_t verb, int depth) {
    // Null elements print as "<nil>", or as "interface {}(nil)" under %#v.
    if (e.isNull()) {
      buf_ += f_.sharpV ? "interface {}(nil)" : "<nil>";
      return;
    }
    printLeafOrValue(Val::of(e), verb, depth + 1);
  }

  void printContainer(const Value& value, char32_t verb, int depth) {
    // Checked once per container level; once tooDeep_ is set, the loops below stop but the closing
    // brackets are still written, and ok() reports false.
    if (guard_.exhausted()) {
      tooDeep_ = true;
      return;
    }
    if (value.isArray()) {
      const Array& a = value.asArray();
      buf_ += f_.sharpV ? "[]interface {}{" : "[";
      for (size_t i = 0; i < a.size() && !tooDeep_; ++i) {
        if (i > 0) buf_ += f_.sharpV ? ", " : " ";
        printElem(a[i], verb, depth);
      }
      buf_ += f_.sharpV ? "}" : "]";
      return;
    }
    buf_ += f_.sharpV ? "map[string]interface {}{" : "map[";
    bool first = true;
    for (const auto& [key, elem] : value.asObject()) {
      if (tooDeep_) break;
      if (!first) buf_ += f_.sharpV ? ", " : " ";
      first = false;
      Value k(key);
      // Keys go through fmtString with the same verb, so %x hex-encodes the keys as well as the
      // values.
      fmtString(key, verb, Val::of(k));
      buf_ += ':';
      printElem(elem, verb, depth);
    }
    buf_ += f_.sharpV ? "}" : "]";
  }

  // ---- printf helpers ----

  static bool parseNum(std::string_view s, size_t& i, int& num) {
    num = 0;
    bool isNum = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Too long a number sets i to the end of s, which ends the caller's format scan.
      if (num > kMaxNum) {
        i = s.size();  // a crazy long number
        num = 0;
        return false;
      }
      num = num * 10 + (s[i] - '0');
      isNum = true;
      ++i;
    }
    return isNum;
  }

  // "[n]" at format[i]: the argument to use next.
  size_t argNumber(size_t argNum, std::string_view format, size_t& i, size_t numArgs, bool& found) {
    found = false;
    // A 1-based "[n]" selects argument n-1: with 3 arguments, "[2]" returns 1 and moves i past
    // ']'. Any '[' sets reordered_, which suppresses the EXTRA report.
    if (i >= format.size() || format[i] != '[') return argNum;
    reordered_ = true;
    size_t j = i + 1;
    if (format.size() - i >= 3) {
      while (j < format.size() && format[j] != ']') ++j;
    }
    // With fewer than three characters left or no ']', only the '[' is skipped and the directive
    // is marked as a bad index.
    if (format.size() - i < 3 || j == format.size()) {
      goodArgNum_ = false;
      ++i;
      return argNum;
    }
    size_t k = i + 1;
    int n = 0;
    // Parsing stops at ']', and k == j requires nothing but digits inside the brackets.
    bool ok = parseNum(format.substr(0, j), k, n) && k == j;
    i = j + 1;
    if (ok && n >= 1 && static_cast<size_t>(n - 1) < numArgs) {
      found = true;
      return static_cast<size_t>(n - 1);
    }
    goodArgNum_ = false;
    // Out of range: found still reports whether the digits parsed.
    found = ok;
    return argNum;
  }

  // A width or precision taken from the arguments ('*').
  static bool intFromArg(const std::vector<Val>& a, size_t& argNum, int& num) {
    bool isInt = false;
    int64_t n = 0;
    num = 0;
    if (argNum < a.size()) {
      const Val& v = a[argNum];
      if (v.valid() && v.value().isInt()) {
        n = v.value().asInt();
        isInt = true;
      } else if (v.valid() && v.value().isUint() && v.value().asUint() <= INT64_MAX) {
        n = static_cast<int64_t>(v.value().asUint());
        isInt = true;
      }
      ++argNum;
      if (n > kMaxNum || n < -kMaxNum) return false;
      num = static_cast<int>(n);
    }
    return isInt;
  }

  std::string& buf_;
  StackGuard guard_;
  Flags f_;
  // Stays set once recursion runs out.
  bool tooDeep_ = false;
  bool reordered_ = false;
  // Reset for every directive; any malformed or misplaced index clears it, which prints BADINDEX
  // instead of the operand.
  bool goodArgNum_ = true;
};

void Printer::printf(std::string_view format, const std::vector<Val>& a) {
  size_t end = format.size();
  size_t argNum = 0;
  bool afterIndex = false;
  reordered_ = false;
  for (size_t i = 0; i < end;) {
    goodArgNum_ = true;
    size_t lasti = i;
    while (i < end && format[i] != '%') ++i;
    if (i > lasti) buf_.append(format.substr(lasti, i - lasti));
    if (i >= end) break;
    ++i;  // the '%'
    f_ = Flags{};
    bool simple = false;
    for (; i < end; ++i) {
      char c = format[i];
      if (c == '#') {
        f_.sharp = true;
      } else if (c == '0') {
        f_.zero = true;
      } else if (c == '+') {
        f_.plus = true;
      } else if (c == '-') {
        f_.minus = true;
      } else if (c == ' ') {
        f_.space = true;
      } else {
        // Fast path: flags and a lower-case verb.
        if (c >= 'a' && c <= 'z' && argNum < a.size()) {
          if (c == 'v' || c == 'w') {
            f_.sharpV = f_.sharp;
            f_.sharp = false;
            f_.plusV = f_.plus;
            f_.plus = false;
          }
          printArg(a[argNum], static_cast<unsigned char>(c));
          ++argNum;
          ++i;
          simple = true;
        }
        break;
      }
    }
    if (simple) continue;

    argNum = argNumber(argNum, format, i, a.size(), afterIndex);

    if (i < end && format[i] == '*') {
      ++i;
      // A negative '*' width means left-justified: -5 becomes width 5 with '-' set and '0'
      // cleared.
      f_.widPresent = intFromArg(a, argNum, f_.wid);
      if (!f_.widPresent) buf_ += "%!(BADWIDTH)";
      if (f_.wid < 0) {
        f_.wid = -f_.wid;
        f_.minus = true;
        f_.zero = false;
      }
      afterIndex = false;
    } else {
      f_.widPresent = parseNum(format, i, f_.wid);
      // A width after an index is bad, as in "%[3]2d".
      if (afterIndex && f_.widPresent) goodArgNum_ = false;  // "%[3]2d"
    }

    // A '.' is taken only when another character follows. A missing number means precision 0, so
    // "%.f" rounds to whole units.
    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (afterIndex) goodArgNum_ = false;  // "%[3].2d"
      argNum = argNumber(argNum, format, i, a.size(), afterIndex);
      if (i < end && format[i] == '*') {
        ++i;
        f_.precPresent = intFromArg(a, argNum, f_.prec);
        // A negative '*' precision counts as absent and is reported as BADPREC.
        if (f_.prec < 0) {
          f_.prec = 0;
          f_.precPresent = false;
        }
        if (!f_.precPresent) buf_ += "%!(BADPREC)";
        afterIndex = false;
      } else {
        f_.precPresent = parseNum(format, i, f_.prec);
        if (!f_.precPresent) {
          f_.prec = 0;
          f_.precPresent = true;
        }
      }
    }

    // An index placed just before the verb, as in "%3[2]d".
    if (!afterIndex) argNum = argNumber(argNum, format, i, a.size(), afterIndex);

    if (i >= end) {
      buf_ += "%!(NOVERB)";
      break;
    }

    // The verb may be multi-byte UTF-8; decodeRune supplies its value and width.
    char32_t verb = static_cast<unsigned char>(format[i]);
    size_t size = 1;
    if (verb >= 0x80) {
      Rune r = decodeRune(format, i);
      verb = r.value;
      size = r.width;
    }
    i += size;

    if (verb == '%') {
      buf_ += '%';  // takes no operand, ignores width and precision
    } else if (!goodArgNum_) {
      buf_ += "%!";
      appendRune(buf_, verb);
      buf_ += "(BADINDEX)";
    } else if (argNum >= a.size()) {
      buf_ += "%!";
      appendRune(buf_, verb);
      buf_ += "(MISSING)";
    } else {
      if (verb == 'v' || verb == 'w') {
        f_.sharpV = f_.sharp;
        f_.sharp = false;
        f_.plusV = f_.plus;
        f_.plus = false;
      }
      printArg(a[argNum], verb);
      ++argNum;
    }
  }

  // Arguments left over, unless they were picked out of order.
  if (!reordered_ && argNum < a.size()) {
    f_ = Flags{};
    buf_ += "%!(EXTRA ";
    for (size_t k = argNum; k < a.size(); ++k) {
      if (k > argNum) buf_ += ", ";
      if (!a[k].valid()) {
        buf_ += "<nil>";
      } else {
        buf_ += typeName(a[k].value(), a[k].isByte());
        buf_ += '=';
        printArg(a[k], 'v');
      }
    }
    buf_ += ')';
  }
}

}  // namespace

// Scalars print directly, floats in shortest %g form; null, arrays and objects use defaultText.
void appendPlain(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::String:
      out += v.asString();
      return;
    case Value::Kind::Float:
      out += formatFloatG(v.asFloat());
      return;
    case Value::Kind::Int:
      appendInt(out, v.asInt());
      return;
    case Value::Kind::Uint:
      appendUint(out, v.asUint());
      return;
    case Value::Kind::Bool:
      out += v.asBool() ? "true" : "false";
      return;
    default:
      out += defaultText(v);
      return;
  }
}

// A fresh Printer per call, so flags and index state never carry over; false means nesting ran out
// and out holds partial text.
bool appendSprint(std::string& out, const std::vector<Val>& args) {
  Printer p(out);
  p.print(args);
  return p.ok();
}

bool appendSprintln(std::string& out, const std::vector<Val>& args) {
  Printer p(out);
  p.println(args);
  return p.ok();
}

bool appendSprintf(std::string& out, std::string_view format, const std::vector<Val>& args) {
  Printer p(out);
  p.printf(format, args);
  return p.ok();
}

}  // namespace zelvan::formats::tmpl

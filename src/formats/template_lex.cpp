/*
 * Turns template source into a stream of items through a state machine that runs only when asked.
 * nextItem calls step until a state has queued an item or the machine reaches Done, then hands out
 * the front of the queue. Each lex function scans from pos_, queues items cut from start_ to pos_,
 * and returns the next state; push picks Text or InsideAction from insideAction_, which the
 * delimiter states switch. Text outside actions ends at "{{", trim markers remove the whitespace
 * beside an action, and comments are dropped. An error queues an Error item and moves to Done.
 */
#include "formats/template_lex.h"

#include <algorithm>
#include <deque>

#include "formats/template_text.h"

namespace zelvan::formats::tmpl {

namespace {

constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";
constexpr size_t kTrimMarkerLen = 2;  // the '-' and the blank next to it
// Sentinel past every Unicode value, returned by next at end of input.
constexpr char32_t kEof = ~char32_t{0};

bool isSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A trim marker needs whitespace beside the minus, so "{{-3}}" holds the number -3 rather than a
// trim.
bool hasLeftTrimMarker(std::string_view s) { return s.size() >= 2 && s[0] == '-' && isSpaceByte(s[1]); }
bool hasRightTrimMarker(std::string_view s) { return s.size() >= 2 && isSpaceByte(s[0]) && s[1] == '-'; }

size_t rightTrimLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && isSpaceByte(s[s.size() - 1 - n])) ++n;
  return n;
}

size_t leftTrimLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && isSpaceByte(s[n])) ++n;
  return n;
}

int countLines(std::string_view s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// Only the listed words become keywords; every other word is an Identifier.
ItemType keyword(std::string_view word) {
  static constexpr std::pair<std::string_view, ItemType> kKeywords[] = {
      {"block", ItemType::Block},
      {"break", ItemType::Break},
      {"continue", ItemType::Continue},
      {"define", ItemType::Define},
      {"else", ItemType::Else},
      {"end", ItemType::End},
      {"if", ItemType::If},
      {"range", ItemType::Range},
      {"nil", ItemType::Nil},
      {"template", ItemType::Template},
      {"with", ItemType::With},
  };
  for (const auto& [name, type] : kKeywords)
    if (name == word) return type;
  return ItemType::Identifier;
}

}  // namespace

class Lexer::Impl {
 public:
  Impl(std::string_view input, bool breakOK, bool continueOK)
      : input_(input), breakOK_(breakOK), continueOK_(continueOK) {}

  // A single state may queue several items, such as text followed by Eof, and the deque returns
  // them in order.
  Item nextItem() {
    while (pending_.empty() && state_ != State::Done) state_ = step(state_);
    // Once in Done with an empty queue, every call returns Eof at the end position.
    if (pending_.empty()) return Item{ItemType::Eof, input_.size(), "EOF", line_};
    Item it = pending_.front();
    pending_.pop_front();
    return it;
  }

 private:
  enum class State {
    Text,
    LeftDelim,
    Comment,
    RightDelim,
    InsideAction,
    Space,
    Identifier,
    Field,
    Variable,
    Char,
    Number,
    Quote,
    RawQuote,
    Done,
  };

  State step(State s) {
    switch (s) {
      case State::Text:
        return lexText();
      case State::LeftDelim:
        return lexLeftDelim();
      case State::Comment:
        return lexComment();
      case State::RightDelim:
        return lexRightDelim();
      case State::InsideAction:
        return lexInsideAction();
      case State::Space:
        return lexSpace();
      case State::Identifier:
        return lexIdentifier();
      case State::Field:
        return lexFieldOrVariable(ItemType::Field);
      case State::Variable:
        return atTerminator() ? emit(ItemType::Variable) : lexFieldOrVariable(ItemType::Variable);
      case State::Char:
        return lexQuoted('\'', "unterminated character constant", ItemType::CharConstant);
      case State::Number:
        return lexNumber();
      case State::Quote:
        return lexQuoted('"', "unterminated quoted string", ItemType::String);
      case State::RawQuote:
        return lexRawQuote();
      case State::Done:
        break;
    }
    return State::Done;
  }

  // Decodes one rune and advances, counting newlines into line_; at the end it sets atEof_ and
  // leaves pos_ unchanged.
  char32_t next() {
    if (pos_ >= input_.size()) {
      atEof_ = true;
      return kEof;
    }
    Rune r = decodeRune(input_, pos_);
    pos_ += r.width;
    if (r.value == '\n') ++line_;
    return r.value;
  }

  char32_t peek() {
    char32_t r = next();
    backup();
    return r;
  }

  // Steps back over the last rune read. Once end of input has been read it does nothing, since
  // that read consumed nothing.
  void backup() {
    if (!atEof_ && pos_ > 0) {
      Rune r = decodeLastRune(input_, pos_);
      pos_ -= r.width;
      if (r.value == '\n') --line_;
    }
  }

  // Only ASCII runes can match valid.
  bool accept(std::string_view valid) {
    char32_t r = next();
    if (r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos) return true;
    backup();
    return false;
  }

  void acceptRun(std::string_view valid) {
    for (;;) {
      char32_t r = next();
      if (r >= 0x80 || valid.find(static_cast<char>(r)) == std::string_view::npos) break;
    }
    backup();
  }

  // The item's text is a view into input_; start_ and startLine_ move up so the next item begins
  // here.
  Item thisItem(ItemType t) {
    Item i{t, start_, input_.substr(start_, pos_ - start_), startLine_};
    start_ = pos_;
    startLine_ = line_;
    return i;
  }

  State push(const Item& item) {
    pending_.push_back(item);
    return insideAction_ ? State::InsideAction : State::Text;
  }

  State emit(ItemType t) { return push(thisItem(t)); }

  // Drops the span since start_ and counts its newlines, because callers move pos_ over such spans
  // directly rather than through next.
  void ignore() {
    line_ += countLines(input_.substr(start_, pos_ - start_));
    start_ = pos_;
    startLine_ = line_;
  }

  // The message is kept in error_ so the Error item's view stays valid as long as the lexer. The
  // state becomes Done, so one error ends lexing.
  State errorf(std::string message) {
    error_ = std::move(message);
    pending_.push_back(Item{ItemType::Error, start_, error_, startLine_});
    return State::Done;
  }

  bool rest(std::string_view prefix, size_t at) const {
    // at <= size keeps substr from throwing when an offset past a trim marker runs beyond the end.
    return at <= input_.size() && input_.substr(at).substr(0, prefix.size()) == prefix;
  }

  // Whether a right delimiter, possibly with a trim marker, starts here.
  std::pair<bool, bool> atRightDelim() const {
    // first: a right delimiter starts here; second: it carries a trim marker. At " -}}" the result
    // is {true, true}, at "}}" it is {true, false}.
    if (hasRightTrimMarker(input_.substr(pos_)) && rest(kRightDelim, pos_ + kTrimMarkerLen)) return {true, true};
    if (rest(kRightDelim, pos_)) return {true, false};
    return {false, false};
  }

  // Whether the word being read ends here: at a blank, at the end, at one of . , | : ( ), or at
  // the right delimiter.
  bool atTerminator() {
    char32_t r = peek();
    if (r != kEof && isSpace(r)) return true;
    switch (r) {
      case kEof:
      case '.':
      case ',':
      case '|':
      case ':':
      case ')':
      case '(':
        return true;
      default:
        break;
    }
    return rest(kRightDelim, pos_);
  }

  State lexText() {
    size_t x = input_.find(kLeftDelim, pos_);
    if (x != std::string_view::npos) {
      if (x > pos_) {
        pos_ = x;
        size_t trimLength = 0;
        // When "{{- " follows, the text's trailing whitespace is cut off and skipped. For "a \n{{-
        // x}}" the text item is "a" and " \n" is dropped.
        if (hasLeftTrimMarker(input_.substr(pos_ + kLeftDelim.size()))) {
          trimLength = rightTrimLength(input_.substr(start_, pos_ - start_));
        }
        pos_ -= trimLength;
        // pos_ jumped over the text, so its newlines are counted here.
        line_ += countLines(input_.substr(start_, pos_ - start_));
        Item text = thisItem(ItemType::Text);
        pos_ += trimLength;
        ignore();
        // Text left empty by trimming is not queued.
        if (!text.text.empty()) pending_.push_back(text);
      }
      return State::LeftDelim;
    }
    // With no delimiter left, the rest is one Text item, then Eof.
    pos_ = input_.size();
    if (pos_ > start_) {
      line_ += countLines(input_.substr(start_, pos_ - start_));
      emit(ItemType::Text);
    }
    emit(ItemType::Eof);
    return State::Done;
  }

  State lexLeftDelim() {
    pos_ += kLeftDelim.size();
    bool trimSpace = hasLeftTrimMarker(input_.substr(pos_));
    size_t afterMarker = trimSpace ? kTrimMarkerLen : 0;
    // A comment may follow the delimiter directly or after "- "; in that case the delimiter
    // produces no item.
    if (rest(kLeftComment, pos_ + afterMarker)) {
      pos_ += afterMarker;
      ignore();
      return State::Comment;
    }
    // The LeftDelim item's text is just "{{"; the trim marker is skipped separately.
    Item delim = thisItem(ItemType::LeftDelim);
    insideAction_ = true;
    pos_ += afterMarker;
    ignore();
    // Each action counts its parentheses afresh.
    parenDepth_ = 0;
    return push(delim);
  }

  State lexComment() {
    pos_ += kLeftComment.size();
    size_t x = input_.find(kRightComment, pos_);
    if (x == std::string_view::npos) return errorf("unclosed comment");
    pos_ = x + kRightComment.size();
    auto [delim, trimSpace] = atRightDelim();
    if (!delim) return errorf("comment ends before closing delimiter");
    line_ += countLines(input_.substr(start_, pos_ - start_));
    // Taken as an item only to move start_; it is never queued.
    thisItem(ItemType::Text);  // comments are dropped
    if (trimSpace) pos_ += kTrimMarkerLen;
    pos_ += kRightDelim.size();
    // With a trim marker, whitespace after "}}" is skipped as well.
    if (trimSpace) pos_ += leftTrimLength(input_.substr(pos_));
    ignore();
    return State::Text;
  }

  State lexRightDelim() {
    // The " -" before "}}" is dropped first, so the RightDelim item's text is just "}}".
    bool trimSpace = atRightDelim().second;
    if (trimSpace) {
      pos_ += kTrimMarkerLen;
      ignore();
    }
    pos_ += kRightDelim.size();
    Item delim = thisItem(ItemType::RightDelim);
    if (trimSpace) {
      pos_ += leftTrimLength(input_.substr(pos_));
      ignore();
    }
    insideAction_ = false;
    return push(delim);
  }

  State lexInsideAction() {
    // The delimiter is checked before any blank is consumed, so " -}}" is seen as a trim marker;
    // parentheses still open make it an error.
    if (atRightDelim().first) {
      if (parenDepth_ == 0) return State::RightDelim;
      return errorf("unclosed left paren");
    }
    char32_t r = next();
    if (r == kEof) return errorf("unclosed action");
    if (isSpace(r)) {
      backup();  // the blank may belong to " -}}"
      return State::Space;
    }
    switch (r) {
      case '=':
        return emit(ItemType::Assign);
      case ':':
        // ':' is valid only as part of ":=".
        if (next() != '=') return errorf("expected :=");
        return emit(ItemType::Declare);
      case '|':
        return emit(ItemType::Pipe);
      case '"':
        return State::Quote;
      case '`':
        return State::RawQuote;
      case '$':
        return State::Variable;
      case '\'':
        return State::Char;
      case '(':
        ++parenDepth_;
        return emit(ItemType::LeftParen);
      case ')':
        --parenDepth_;
        // A depth below zero means a ')' with no matching '('.
        if (parenDepth_ < 0) return errorf("unexpected right paren");
        return emit(ItemType::RightParen);
      default:
        break;
    }
    if (r == '.') {
      // ".field", unless a digit follows: then a number like .5
      if (pos_ < input_.size() && (input_[pos_] < '0' || input_[pos_] > '9')) return State::Field;
    }
    // A '.' before a digit or at the end of input, a sign, or a digit starts a number; the rune is
    // put back so scanNumber reads it.
    if (r == '.' || r == '+' || r == '-' || (r >= '0' && r <= '9')) {
      backup();
      return State::Number;
    }
    if (isAlphaNumeric(r)) {
      backup();
      return State::Identifier;
    }
    // Any other printable ASCII rune, such as ',', becomes a single Char item.
    if (r < 0x80 && isPrintable(r)) return emit(ItemType::Char);
    return errorf("unrecognized character in action: " + unicodeName(r));
  }

  // Consumes a run of blanks. When the run ends in " -}}", the last blank is put back for the trim
  // marker. A single blank then leaves no Space item and goes straight to RightDelim, while two
  // blanks emit a one-blank Space item first.
  State lexSpace() {
    int numSpaces = 0;
    for (;;) {
      char32_t r = peek();
      if (r == kEof || !isSpace(r)) break;
      next();
      ++numSpaces;
    }
    // A trim-marked right delimiter has a minus after a blank.
    if (hasRightTrimMarker(input_.substr(pos_ - 1)) && rest(kRightDelim, pos_ - 1 + kTrimMarkerLen)) {
      backup();  // before the blank
      if (numSpaces == 1) return State::RightDelim;
    }
    return emit(ItemType::Space);
  }

  State lexIdentifier() {
    for (;;) {
      char32_t r = next();
      if (r != kEof && isAlphaNumeric(r)) continue;
      backup();
      // The word must end at a terminator, so "if%" is an error.
      std::string_view word = input_.substr(start_, pos_ - start_);
      if (!atTerminator()) return errorf("bad character " + unicodeName(r));
      if (word == "true" || word == "false") return emit(ItemType::Bool);
      ItemType t = keyword(word);
      // break and continue stay plain identifiers when the caller turned them off as keywords.
      if ((t == ItemType::Break && !breakOK_) || (t == ItemType::Continue && !continueOK_)) t = ItemType::Identifier;
      return emit(t);
    }
  }

  State lexFieldOrVariable(ItemType typ) {
    // A lone "." is Dot and a lone "$" is a Variable; otherwise the name runs while letters and
    // digits follow.
    if (atTerminator()) return emit(typ == ItemType::Variable ? ItemType::Variable : ItemType::Dot);
    char32_t r = 0;
    for (;;) {
      r = next();
      if (r == kEof || !isAlphaNumeric(r)) {
        backup();
        break;
      }
    }
    // The name must end at a terminator, so ".a%" is an error.
    if (!atTerminator()) return errorf("bad character " + unicodeName(r));
    return emit(typ);
  }

  State lexQuoted(char32_t quote, const char* unterminated, ItemType type) {
    for (;;) {
      char32_t r = next();
      // A backslash skips the next rune, so an escaped quote does not close the string; escapes
      // are not decoded here.
      if (r == '\\') {
        r = next();
        if (r != kEof && r != '\n') continue;
        return errorf(unterminated);
      }
      // Neither quoted strings nor char constants may span lines.
      if (r == kEof || r == '\n') return errorf(unterminated);
      if (r == quote) break;
    }
    return emit(type);
  }

  State lexRawQuote() {
    for (;;) {
      // Raw strings may span lines, and next counts their newlines.
      char32_t r = next();
      if (r == kEof) return errorf("unterminated raw quoted string");
      if (r == '`') break;
    }
    return emit(ItemType::RawString);
  }

  State lexNumber() {
    if (!scanNumber()) return errorf("bad number syntax: " + quote(input_.substr(start_, pos_ - start_)));
    // A sign right after a number makes it a complex constant whose second part must end in 'i':
    // "1+2i" is Complex, while "1+2" fails as bad number syntax.
    char32_t sign = peek();
    if (sign == '+' || sign == '-') {
      // Complex: 1+2i, no blanks, ending in 'i'.
      if (!scanNumber() || input_[pos_ - 1] != 'i') {
        return errorf("bad number syntax: " + quote(input_.substr(start_, pos_ - start_)));
      }
      return emit(ItemType::Complex);
    }
    return emit(ItemType::Number);
  }

  bool scanNumber() {
    // Accepts an optional sign, base prefix, digits with underscores, fraction, exponent and 'i'
    // suffix; it checks form only, not value.
    accept("+-");
    std::string_view digits = "0123456789_";
    if (accept("0")) {
      // A leading 0 does not mean octal in floats.
      if (accept("xX")) {
        digits = "0123456789abcdefABCDEF_";
      } else if (accept("oO")) {
        digits = "01234567_";
      } else if (accept("bB")) {
        digits = "01_";
      }
    }
    acceptRun(digits);
    if (accept(".")) acceptRun(digits);
    // digits has 11 characters only for the decimal set, so only decimal numbers take an e/E
    // exponent; the 23-character hex set takes p/P instead.
    if (digits.size() == 11 && accept("eE")) {
      accept("+-");
      acceptRun("0123456789_");
    }
    if (digits.size() == 23 && accept("pP")) {
      accept("+-");
      acceptRun("0123456789_");
    }
    accept("i");  // imaginary
    char32_t r = peek();
    // A letter or digit right after a number is consumed so the message shows it; "12ab" fails as
    // "12a".
    if (r != kEof && isAlphaNumeric(r)) {
      next();
      return false;
    }
    return true;
  }

  std::string_view input_;
  bool breakOK_;
  bool continueOK_;
  State state_ = State::Text;
  // Items queued by states but not yet returned.
  std::deque<Item> pending_;
  // Owns the text that the Error item points to.
  std::string error_;
  size_t pos_ = 0;
  // Start of the item being scanned; pos_ is the read position.
  size_t start_ = 0;
  // Set once a read reaches end of input.
  bool atEof_ = false;
  int line_ = 1;
  int startLine_ = 1;
  // Count of '(' still open in the current action.
  int parenDepth_ = 0;
  // Whether the lexer is between "{{" and "}}"; it selects the state that push returns.
  bool insideAction_ = false;
};

Lexer::Lexer(std::string_view input, bool breakOK, bool continueOK)
    : impl_(std::make_unique<Impl>(input, breakOK, continueOK)) {}
Lexer::~Lexer() = default;
Item Lexer::next() { return impl_->nextItem(); }

std::string describe(const Item& item) {
  switch (item.type) {
    case ItemType::Eof:
      return "EOF";
    case ItemType::Error:
      return std::string(item.text);
    default:
      break;
  }
  // Items after the Keyword marker, Dot included, show as "<text>".
  if (item.type > ItemType::Keyword) return "<" + std::string(item.text) + ">";
  if (item.text.size() > 10) {
    // The first ten characters, quoted.
    size_t end = 0;
    // end advances rune by rune, so the cut never splits a UTF-8 sequence.
    for (int n = 0; n < 10 && end < item.text.size(); ++n) end += decodeRune(item.text, end).width;
    return quote(item.text.substr(0, end)) + "...";
  }
  return quote(item.text);
}

}  // namespace zelvan::formats::tmpl

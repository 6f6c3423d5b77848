// Lexer of the template engine: splits the source into text, delimiters and
// the tokens inside actions.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zelvan::formats::tmpl {

enum class ItemType {
  Error,         // the text is the message
  Bool,          // true, false
  Char,          // a printable ASCII character not otherwise used: ',' and the like
  CharConstant,  // 'a'
  Complex,       // 1+2i
  Assign,        // =
  Declare,       // :=
  Eof,
  Field,       // .name
  Identifier,  // a function name
  LeftDelim,
  LeftParen,
  Number,
  Pipe,
  RawString,  // `...`, quotes included
  RightDelim,
  RightParen,
  Space,     // a run of blanks inside an action
  String,    // "...", quotes included
  Text,      // text outside actions
  Variable,  // $, $x
  // Keywords.
  Keyword,  // marks the start of the keywords
  Block,
  Break,
  Continue,
  Dot,
  Define,
  Else,
  End,
  If,
  Nil,
  Range,
  Template,
  With,
};

struct Item {
  ItemType type;
  size_t pos;
  std::string_view text;  // into the source, or the error message
  int line;
};

// Produces the items of a source one at a time, on demand. After the Eof
// item (or an Error item, which ends the source) it keeps returning Eof.
class Lexer {
 public:
  // `breakOK`/`continueOK`: whether break/continue are keywords (they are
  // not when the caller supplies functions of those names).
  Lexer(std::string_view input, bool breakOK = true, bool continueOK = true);
  ~Lexer();
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  // The error item's text stays valid as long as the Lexer.
  Item next();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// The item as parse errors show it: EOF, <keyword>, or the quoted text.
std::string describe(const Item& item);

}  // namespace zelvan::formats::tmpl

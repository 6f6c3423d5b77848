// Questions asked on the terminal: a line of text, a hidden line (echoed as
// asterisks) and a yes/no confirmation. The keys are read one by one with the
// terminal in raw mode (restored after each question), so that the
// interrupt key and Backspace are ours to handle:
//
//   Enter (CR or LF)       ends the answer
//   Backspace (DEL or ^H)  removes the last character (a whole UTF-8 sequence)
//   Ctrl-U                 removes the whole answer typed so far
//   Ctrl-C                 fails the question with the error "interrupt"
//   Ctrl-D                 on an empty answer: fails as a closed input
//   escape sequences (arrow keys, function keys) and other control keys are
//   ignored
//
// A question fails at once, before printing anything, when its input is not
// a terminal; and when the input ends (closed, or Ctrl-D) before the answer
// does. The answer is never part of an error text.
//
// Each question is printed as "? <message> " where the cursor stands, a
// refused answer as a line "X Sorry, your reply was invalid: <why>" before
// the question is asked again.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace zelvan::prompt {

// The text of the error a question fails with when the interrupt key is
// pressed.
inline constexpr std::string_view kInterrupt = "interrupt";

// Whether the error is the interrupt of a question.
bool isInterrupt(const Error& error);

// A question failed because standard input is not a terminal.
class NotATerminalError : public ErrorInfo {
 public:
  [[nodiscard]] std::string message() const override {
    return "a terminal is needed to answer the questions, and standard input is not one";
  }
};

// Where a question is asked: keys are read from `in` (which must be a
// terminal), the question and the echo are written to `out`.
struct Terminal {
  int in = 0;
  int out = 1;
};

struct TextQuestion {
  std::string message;
  std::string defaultValue{};  // given for an empty answer, and shown as "(<default>) "
  bool required = false;       // refuse an empty answer (when there is no default) with "Value is required"
};

// A line of text, echoed as typed.
Result<std::string> AskText(const TextQuestion& question, Terminal terminal = {});

// A line of text echoed as one asterisk per character; an empty answer is
// accepted.
Result<std::string> AskPassword(std::string_view message, Terminal terminal = {});

// Yes or no, shown with "(y/N) " or "(Y/n) " after the message: y, yes, n or
// no in any letter case; an empty answer gives `defaultValue`; anything else
// is refused and asked again.
Result<bool> AskConfirm(std::string_view message, bool defaultValue, Terminal terminal = {});

}  // namespace zelvan::prompt

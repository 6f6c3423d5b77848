#include "prompt/prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace zelvan::prompt {

namespace {

Error notATerminal() { return Error::make<NotATerminalError>(); }

Error inputClosed() {
  return Error::msg("a terminal is needed to answer the questions, and standard input was closed");
}

Error interrupted() { return Error::msg(std::string(kInterrupt)); }

// What the terminal shows is a courtesy: a failed write must not stop the
// keys from being read.
void show(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Raw mode for the lifetime of the object: keys arrive one by one, unechoed,
// and the interrupt key arrives as a byte instead of a signal. Output
// processing stays as it was, so "\n" still starts a new line.
class RawMode {
 public:
  static Result<std::unique_ptr<RawMode>> enter(int fd) {
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) return errno == EBADF ? inputClosed() : notATerminal();
    termios raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW, not TCSAFLUSH: keys typed ahead stay to be read.
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
      return Error::msg(std::string("cannot set up the terminal: ") + std::strerror(errno));
    }
    return std::unique_ptr<RawMode>(new RawMode(fd, saved));
  }

  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  ~RawMode() { ::tcsetattr(fd_, TCSANOW, &saved_); }

 private:
  RawMode(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  int fd_;
  termios saved_;
};

enum class KeyKind { Text, Enter, Backspace, KillLine, Interrupt, EndOfInput, Ignored };

struct Key {
  KeyKind kind = KeyKind::Ignored;
  char byte = 0;  // Text: one byte of the typed text
};

// Reads keys one byte at a time, so that nothing typed ahead for a later
// question is taken by this one.
class KeyReader {
 public:
  explicit KeyReader(int fd) : fd_(fd) {}

  Result<Key> next() {
    ZTRY(const unsigned char c, byte());
    return classify(c);
  }

 private:
  Result<Key> classify(unsigned char c) {
    switch (c) {
      case '\r':
      case '\n':
        return Key{KeyKind::Enter};
      case 0x7f:
      case 0x08:
        return Key{KeyKind::Backspace};
      case 0x15:
        return Key{KeyKind::KillLine};
      case 0x03:
        return Key{KeyKind::Interrupt};
      case 0x04:
        return Key{KeyKind::EndOfInput};
      case 0x1b:
        return escape();
      default:
        if (c < 0x20) return Key{KeyKind::Ignored};
        return Key{KeyKind::Text, static_cast<char>(c)};
    }
  }

  // ESC [ parameters final-byte (CSI), ESC O x (SS3), or ESC and a key
  // (Alt held): the sequences are skipped; after a lone ESC the next key
  // counts as itself.
  Result<Key> escape() {
    ZTRY(const unsigned char c, byte());
    if (c == '[') {
      for (;;) {
        ZTRY(const unsigned char p, byte());
        if (p >= 0x40 && p <= 0x7e) return Key{KeyKind::Ignored};
      }
    }
    if (c == 'O') {
      ZTRY(const unsigned char ignored, byte());
      (void)ignored;
      return Key{KeyKind::Ignored};
    }
    return classify(c);
  }

  Result<unsigned char> byte() const {
    for (;;) {
      unsigned char c = 0;
      const ssize_t n = ::read(fd_, &c, 1);
      if (n == 1) return c;
      if (n == 0) return inputClosed();
      if (errno == EINTR) continue;
      // EIO: the terminal hung up.
      if (errno == EIO || errno == EBADF) return inputClosed();
      return Error::msg(std::string("cannot read the terminal: ") + std::strerror(errno));
    }
  }

  int fd_;
};

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// Removes the last character (a whole UTF-8 sequence); whether there was one.
bool popCharacter(std::string& line) {
  if (line.empty()) return false;
  while (line.size() > 1 && continuationByte(line.back())) line.pop_back();
  line.pop_back();
  return true;
}

// One answer, up to Enter. `masked`: each character shows as "*".
Result<std::string> readLine(const Terminal& terminal, bool masked) {
  KeyReader keys(terminal.in);
  std::string line;
  for (;;) {
    ZTRY(const Key key, keys.next());
    switch (key.kind) {
      case KeyKind::Text:
        line.push_back(key.byte);
        if (!masked) {
          show(terminal.out, std::string_view(&key.byte, 1));
        } else if (!continuationByte(key.byte)) {
          show(terminal.out, "*");
        }
        break;
      case KeyKind::Backspace:
        if (popCharacter(line)) show(terminal.out, "\b \b");
        break;
      case KeyKind::KillLine:
        while (popCharacter(line)) show(terminal.out, "\b \b");
        break;
      case KeyKind::Enter:
        show(terminal.out, "\n");
        return line;
      case KeyKind::Interrupt:
        show(terminal.out, "\n");
        return interrupted();
      case KeyKind::EndOfInput:
        if (!line.empty()) break;
        show(terminal.out, "\n");
        return inputClosed();
      case KeyKind::Ignored:
        break;
    }
  }
}

void showQuestion(const Terminal& terminal, std::string_view message, std::string_view suffix) {
  std::string text = "? ";
  text.append(message);
  text.push_back(' ');
  text.append(suffix);
  show(terminal.out, text);
}

void showRefusal(const Terminal& terminal, std::string_view why) {
  show(terminal.out, "X Sorry, your reply was invalid: " + std::string(why) + "\n");
}

std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

bool isInterrupt(const Error& error) { return error && error.message() == kInterrupt; }

Result<std::string> AskText(const TextQuestion& question, Terminal terminal) {
  ZTRY(const auto raw, RawMode::enter(terminal.in));
  const std::string suffix = question.defaultValue.empty() ? "" : "(" + question.defaultValue + ") ";
  for (;;) {
    showQuestion(terminal, question.message, suffix);
    ZTRY(std::string answer, readLine(terminal, false));
    if (!answer.empty()) return answer;
    if (!question.defaultValue.empty()) return question.defaultValue;
    if (!question.required) return answer;
    showRefusal(terminal, "Value is required");
  }
}

Result<std::string> AskPassword(std::string_view message, Terminal terminal) {
  ZTRY(const auto raw, RawMode::enter(terminal.in));
  showQuestion(terminal, message, "");
  return readLine(terminal, true);
}

Result<bool> AskConfirm(std::string_view message, bool defaultValue, Terminal terminal) {
  ZTRY(const auto raw, RawMode::enter(terminal.in));
  for (;;) {
    showQuestion(terminal, message, defaultValue ? "(Y/n) " : "(y/N) ");
    ZTRY(const std::string answer, readLine(terminal, false));
    const std::string word = lowerAscii(answer);
    if (word.empty()) return defaultValue;
    if (word == "y" || word == "yes") return true;
    if (word == "n" || word == "no") return false;
    showRefusal(terminal, "\"" + answer + "\" is not a valid answer, please try again.");
  }
}

}  // namespace zelvan::prompt

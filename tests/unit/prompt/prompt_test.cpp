// The questions on a real pseudo-terminal: keys are typed once the question
// shows (the terminal is raw by then), the answer and the screen are checked.
#include "prompt/prompt.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>

namespace zelvan::prompt {
namespace {

using ::testing::HasSubstr;

// A pseudo-terminal pair: the questions use the slave side, the test types
// into and reads the screen from the master side.
class Pty {
 public:
  // Opens the master with O_NOCTTY so the test process does not take it as its controlling
  // terminal. grantpt and unlockpt must succeed before the slave name can be opened. Any failure
  // returns early with slave_ still -1, which makes ok() false. The master is then made
  // non-blocking so screen() takes what is there and stops instead of waiting.
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    if (name == nullptr) return;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  // Closes whichever descriptors were opened. Closing the master hangs up the slave side, which
  // ClosedTerminalEndsTheQuestion relies on.
  ~Pty() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  // Copies would close the same two descriptors twice.
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // Only slave_ is tested because the slave is opened last; a valid slave implies the master was
  // set up.
  [[nodiscard]] bool ok() const { return slave_ >= 0; }
  // The slave descriptor serves the question both for reading keys and for writing what it shows.
  [[nodiscard]] Terminal terminal() const { return {slave_, slave_}; }
  [[nodiscard]] int slave() const { return slave_; }

  // Loops over partial writes. It stops without retrying when write returns 0 or fails; for
  // example, the non-blocking master can give EAGAIN when full.
  void type(std::string_view keys) const {
    while (!keys.empty()) {
      const ssize_t n = ::write(master_, keys.data(), keys.size());
      if (n <= 0) return;
      keys.remove_prefix(static_cast<size_t>(n));
    }
  }

  // Everything shown so far, line ends as "\n".
  std::string screen() {
    // raw_ keeps every byte read since construction, so each call returns the whole history, not
    // just the new part. A '\r' directly before '\n' is dropped and a lone '\r' is kept: "abc\r\n"
    // gives "abc\n".
    char buf[4096];
    ssize_t n;
    while ((n = ::read(master_, buf, sizeof buf)) > 0) raw_.append(buf, static_cast<size_t>(n));
    std::string out;
    for (size_t i = 0; i < raw_.size(); ++i) {
      if (raw_[i] == '\r' && i + 1 < raw_.size() && raw_[i + 1] == '\n') continue;
      out.push_back(raw_[i]);
    }
    return out;
  }

  // Waits for `text` to show at or after position `from` of the screen.
  bool waitForScreen(std::string_view text, size_t from = 0) {
    // Each round reads the screen again and then waits up to 50 ms for more output, so the loop
    // neither spins nor blocks past the 10 s deadline. `from` skips text that was already shown.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (screen().find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{master_, POLLIN, 0};
      ::poll(&p, 1, 50);
    }
    return true;
  }

  // Starts the question, types `keys` once it shows, and returns its result.
  template <class T>
  Result<T> answer(std::function<Result<T>(Terminal)> ask, std::string_view keys) {
    // Only a question shown after this point counts: an earlier one is
    // still on the screen.
    const size_t shown = screen().size();
    // The question runs on its own thread because it blocks reading the slave while this thread
    // types into the master. The keys are typed only after "? " appears past `shown`, so they
    // arrive once the terminal is raw.
    auto pending = std::async(std::launch::async, ask, terminal());
    EXPECT_TRUE(waitForScreen("? ", shown)) << screen();
    type(keys);
    // Ctrl-C ends a question that is still waiting, so pending.get() below cannot block forever.
    if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the question did not end; screen: " << screen();
      type("\x03");
    }
    Result<T> result = pending.get();
    (void)screen();
    return result;
  }

 private:
  // -1 marks a descriptor that was never opened.
  int master_ = -1;
  int slave_ = -1;
  std::string raw_;
};

// The expected screen is compared after "\r\n" has been folded to "\n".
struct TextCase {
  std::string name;
  TextQuestion question;
  std::string keys;
  std::string answer;
  std::string screen;  // exact
};

// An erased character is echoed as "\b \b": back, overwrite with a space, back. Ctrl-U after "xy"
// gives one such triple per character. Backspace after "é" (two bytes) gives one triple and
// removes both bytes. A default shows as "(dflt) " before the answer. A required question rejects
// "" but accepts two spaces.
TEST(Prompt, TextAnswersAndLineEditing) {
  const std::vector<TextCase> cases = {
      {"plain", {"Name:"}, "abc\r", "abc", "? Name: abc\n"},
      {"line feed ends it too", {"Name:"}, "abc\n", "abc", "? Name: abc\n"},
      {"backspace",
       {"Name:"},
       "abx\x7f"
       "c\r",
       "abc",
       "? Name: abx\b \bc\n"},
      {"ctrl-h is backspace", {"Name:"}, "ab\x08\r", "a", "? Name: ab\b \b\n"},
      {"backspace removes a whole UTF-8 character", {"Name:"}, "a\xc3\xa9\x7f\r", "a", "? Name: a\xc3\xa9\b \b\n"},
      {"backspace on nothing does nothing",
       {"Name:"},
       "\x7f"
       "a\r",
       "a",
       "? Name: a\n"},
      {"ctrl-u clears the line", {"Name:"}, "xy\x15ok\r", "ok", "? Name: xy\b \b\b \bok\n"},
      {"cursor and function keys are ignored", {"Name:"}, "a\x1b[D\x1b[3~b\x1bOA\r", "ab", "? Name: ab\n"},
      {"ctrl-d inside an answer is ignored", {"Name:"}, "a\x04z\r", "az", "? Name: az\n"},
      {"other control keys are ignored", {"Name:"}, "a\tb\x01\r", "ab", "? Name: ab\n"},
      {"empty answer, no default", {"Name:"}, "\r", "", "? Name: \n"},
      {"empty answer takes the default", {"Name:", "dflt"}, "\r", "dflt", "? Name: (dflt) \n"},
      {"typed answer wins over the default", {"Name:", "dflt"}, "x\r", "x", "? Name: (dflt) x\n"},
      {"required: empty answer asked again",
       {"Name:", "", true},
       "\r  \r",
       "  ",
       "? Name: \nX Sorry, your reply was invalid: Value is required\n? Name:   \n"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh pseudo-terminal for each case keeps earlier screens out of the exact comparison.
    Pty pty;
    ASSERT_TRUE(pty.ok());
    // Capturing c by reference holds because answer returns only after the question has ended.
    auto got = pty.answer<std::string>([&](Terminal t) { return AskText(c.question, t); }, c.keys);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.answer);
    EXPECT_EQ(pty.screen(), c.screen);
  }
}

// The keys "s", "x", backspace, "é", "t" give the answer "sét". The screen shows one '*' per
// character, including the two-byte é. The two spaces come from the trailing space of "Key: " plus
// the one the question adds.
TEST(Prompt, PasswordShowsOneAsteriskPerCharacter) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto got = pty.answer<std::string>([](Terminal t) { return AskPassword("Key: ", t); },
                                     "sx\x7f"
                                     "\xc3\xa9t\r");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, "s\xc3\xa9t");
  EXPECT_EQ(pty.screen(), "? Key:  **\b \b**\n");

  // Enter alone ends a password question successfully with an empty answer.
  Pty empty;
  auto none = empty.answer<std::string>([](Terminal t) { return AskPassword("Key:", t); }, "\r");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, "");
}

// "y"/"yes" and "n"/"no" are accepted in any letter case; an empty reply takes the default. The
// hint capitalises the default: "(Y/n)" when it is true.
TEST(Prompt, ConfirmAnswers) {
  struct Case {
    std::string keys;
    bool defaultValue;
    bool want;
  };
  for (const Case& c : std::vector<Case>{{"y\r", false, true},
                                         {"Y\r", false, true},
                                         {"yes\r", false, true},
                                         {"yEs\r", false, true},
                                         {"n\r", true, false},
                                         {"NO\r", true, false},
                                         {"\r", false, false},
                                         {"\r", true, true}}) {
    SCOPED_TRACE(c.keys);
    Pty pty;
    auto got = pty.answer<bool>([&](Terminal t) { return AskConfirm("Sure?", c.defaultValue, t); }, c.keys);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
    EXPECT_THAT(pty.screen(), ::testing::StartsWith(c.defaultValue ? "? Sure? (Y/n) " : "? Sure? (y/N) "));
  }
}

// Surrounding spaces are not trimmed: " yes" is refused like "maybe". Each refused reply is quoted
// in an error line, and then the question is asked again.
TEST(Prompt, ConfirmAsksAgainAfterAnyOtherAnswer) {
  Pty pty;
  auto got = pty.answer<bool>([](Terminal t) { return AskConfirm("Sure?", false, t); }, "maybe\r yes\ryes\r");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_TRUE(*got);
  EXPECT_EQ(pty.screen(),
            "? Sure? (y/N) maybe\n"
            "X Sorry, your reply was invalid: \"maybe\" is not a valid answer, please try again.\n"
            "? Sure? (y/N)  yes\n"
            "X Sorry, your reply was invalid: \" yes\" is not a valid answer, please try again.\n"
            "? Sure? (y/N) yes\n");
}

TEST(Prompt, InterruptAndEndOfInputFailTheQuestion) {
  using Ask = std::function<Result<bool>(Terminal)>;
  // Each question is wrapped to return Result<bool>, so the three can share one loop.
  const std::vector<std::pair<std::string, Ask>> questions = {
      {"text",
       [](Terminal t) -> Result<bool> {
         return AskText({"Q:", "", true}, t).error();
       }},
      {"password", [](Terminal t) -> Result<bool> { return AskPassword("Q:", t).error(); }},
      {"confirm", [](Terminal t) { return AskConfirm("Q:", true, t); }},
  };
  for (const auto& [name, ask] : questions) {
    SCOPED_TRACE(name);
    Pty interrupted;
    // The text is typed before Ctrl-C so the screen shows whether it was echoed.
    auto got = interrupted.answer<bool>(ask, "typed\x03");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "interrupt");
    EXPECT_TRUE(isInterrupt(got.error()));
    // "typed" is missing from the screen exactly for the password question, which echoes
    // asterisks.
    EXPECT_EQ(interrupted.screen().find("typed") == std::string::npos, name == "password");

    Pty ended;
    // Ctrl-D on an empty answer ends input. This differs from Ctrl-D inside an answer, which is
    // ignored.
    got = ended.answer<bool>(ask, "\x04");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "a terminal is needed to answer the questions, and standard input was closed");
    EXPECT_FALSE(isInterrupt(got.error()));
  }
}

// The settings must come back both after a normal answer and after Ctrl-C. The check before the
// loop shows the slave starts in canonical mode.
TEST(Prompt, TerminalSettingsComeBackAfterTheQuestion) {
  Pty pty;
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &before), 0);
  ASSERT_NE(before.c_lflag & ICANON, 0u);
  for (const char* keys : {"a\r", "\x03"}) {
    (void)pty.answer<std::string>([](Terminal t) { return AskText({"Q:"}, t); }, keys);
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
  }
}

// A pipe is not a terminal. Reading the other end of the pipe without blocking returns -1, which
// shows the question wrote nothing.
TEST(Prompt, NoTerminalFailsAtOnceWithoutShowingTheQuestion) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto got = AskText({"Q:"}, {fds[0], fds[1]});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "a terminal is needed to answer the questions, and standard input is not one");
  char c;
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  EXPECT_EQ(::read(fds[0], &c, 1), -1);  // nothing was written
  ::close(fds[0]);
  ::close(fds[1]);

  // Descriptors that are not open count as closed standard input.
  auto closed = AskConfirm("Q:", false, {-1, -1});
  ASSERT_FALSE(closed.ok());
  EXPECT_THAT(closed.error().message(), HasSubstr("standard input was closed"));
}

// The dup keeps the question's descriptor open after the Pty closes its own slave and master. The
// question then sees the hang-up and fails as closed input.
TEST(Prompt, ClosedTerminalEndsTheQuestion) {
  // The other end hanging up while the question waits.
  auto pty = std::make_unique<Pty>();
  const int slave = ::dup(pty->slave());
  auto pending = std::async(std::launch::async, [slave] { return AskText({"Q:"}, {slave, slave}); });
  ASSERT_TRUE(pty->waitForScreen("? Q: "));
  pty.reset();  // closes the master
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto got = pending.get();
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().message(), HasSubstr("standard input was closed"));
  ::close(slave);
}

}  // namespace
}  // namespace zelvan::prompt

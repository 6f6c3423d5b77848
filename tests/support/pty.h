// Runs a program on a pseudo-terminal, for tests of what it asks at the
// terminal: the program's standard input and output (and, unless asked
// otherwise, its standard error) are the terminal, it leads its own session
// with the terminal as controlling terminal, so the interrupt key reaches it
// as the terminal's signal, exactly as when a user types it.
//
//   PtyRun run(ZELVAN_BINARY, {.args = {"sdd", "run"}, .env = env});
//   ASSERT_TRUE(run.waitFor("(y/N) "));           // what the program showed so far
//   run.type("y" + std::string(PtyRun::kEnter));  // keys, as typed
//   EXPECT_EQ(run.wait(), 0);                      // reads the rest, then the exit status
//   EXPECT_THAT(run.screen(), HasSubstr("Running SDD"));
//
// Keys: printable text as itself; kEnter, kInterrupt (Ctrl-C), kEndOfInput
// (Ctrl-D at the start of a line), kBackspace, and the cursor keys kUp,
// kDown, kLeft, kRight as the terminal sends them. The terminal is in its
// usual line-editing mode with echo on until the program changes that, so
// typed keys appear on the screen as a user would see them.
//
// screen() is everything the terminal displayed, with the "\r\n" line ends of
// the terminal turned into "\n"; control sequences are kept as sent. The run
// is bounded: waitFor() and wait() give up after their time limit (the
// program is then killed by wait() and the destructor).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "support/process.h"

namespace zelvan::test {

class PtyRun {
 public:
  static constexpr std::string_view kEnter = "\r";
  static constexpr std::string_view kInterrupt = "\x03";
  static constexpr std::string_view kEndOfInput = "\x04";
  static constexpr std::string_view kBackspace = "\x7f";
  static constexpr std::string_view kUp = "\x1b[A";
  static constexpr std::string_view kDown = "\x1b[B";
  static constexpr std::string_view kRight = "\x1b[C";
  static constexpr std::string_view kLeft = "\x1b[D";

  struct Options {
    bool separateStderr = false;  // standard error to a pipe, read by err(), instead of the terminal
    unsigned short rows = 24;
    unsigned short cols = 80;
  };

  // Starts `program` with options.args, the environment of RunOptions (TERM
  // is left as given) and options.cwd; options.stdinText and
  // options.timeout are not used (type() and the time limits below are).
  PtyRun(const std::string& program, const RunOptions& options, Options ptyOptions);
  PtyRun(const std::string& program, const RunOptions& options) : PtyRun(program, options, Options{}) {}
  ~PtyRun();
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  // Whether the program was started.
  [[nodiscard]] bool started() const { return pid_ > 0; }

  // Sends keys to the program as if typed.
  void type(std::string_view keys);

  // Reads the screen until `text` appears on it after everything that was
  // already matched by earlier calls (so asking twice for the same question
  // waits for it to be shown twice). False when the time runs out or the
  // program ends first.
  bool waitFor(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Reads the screen to its end and waits for the program to end: its exit
  // status, or -1 when a signal ended it or the time ran out (it is then
  // killed).
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The signal that ended the program, 0 if none (after wait()).
  [[nodiscard]] int signal() const { return signal_; }

  [[nodiscard]] std::string screen() const;
  // Standard error, with Options::separateStderr (after wait()).
  [[nodiscard]] const std::string& err() const { return err_; }

 private:
  // Reads what is available within `timeout`; false once the terminal is
  // closed (the program and its children have ended or closed it).
  bool pump(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int master_ = -1;
  int errPipe_ = -1;
  bool masterOpen_ = false;
  std::string raw_;
  std::string err_;
  size_t matched_ = 0;  // screen() position after the last waitFor() match
  int status_ = -1;
  int signal_ = 0;
  bool ended_ = false;
};

}  // namespace zelvan::test

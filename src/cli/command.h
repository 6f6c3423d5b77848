// A generic command-line framework: a tree of commands, each with its flags,
// argument check, pre-run check and action. It knows nothing of the program
// that uses it.
//
// One run (Command::execute on the root):
//   1. the framework's own `help` command and the hidden completion-request
//      command are added to the root (unless the tree has them);
//   2. the command named by the leading words is found (flags may come
//      first; a flag's value is never taken for a command name); an unknown
//      word where a subcommand is expected fails with
//      "unknown command %q for %q" plus suggestions;
//   3. a deprecated command prints "Command %q is deprecated, %s";
//   4. flags are parsed (flags may stand between positional arguments; "--"
//      ends them); deprecated flags print their notice (once per run);
//   5. --help/-h prints the help and succeeds;
//   6. on the root, --version/-v prints the version template and succeeds;
//   7. a command without an action prints its help and succeeds;
//   8. the initialisers run (once);
//   9. the argument validator runs;
//  10. the nearest pre-run check up the tree runs;
//  11. the action runs.
// The first failure ends the run; the framework prints "Error: <text>" on the
// error stream (and, for step 2, "Run '<path> --help' for usage."), once:
// a FatalError has been printed already. The text is printed with its control
// characters other than tab and line feed escaped (escapeControls): it may
// hold what a server or an argument said, which must not drive the terminal. Help and version texts and notices go
// to the output stream.
//
// Every command without a flag named "help" (own or inherited) gets
// --help/-h "help for <name>" when a run starts; a command with a version gets
// --version/-v "version for <name>" unless it has a "version" flag. Either
// short form is left out when the letter is taken.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/io.h"
#include "base/result.h"
#include "cli/flags.h"

namespace zelvan::cli {

class Command;
using Args = std::vector<std::string>;
using Action = std::function<Status(Command&, const Args&)>;
using ArgsValidator = std::function<Status(Command&, const Args&)>;
using Initializer = std::function<Status()>;

// An error that ends the process at once: the framework prints "Error: " and
// its text, and the caller must not print usage (see Outcome::fatal).
class FatalError : public ErrorInfo {
 public:
  explicit FatalError(Error cause) : cause_(std::move(cause)) {}
  [[nodiscard]] std::string message() const override { return cause_.message(); }
  [[nodiscard]] const Error* unwrap() const override { return &cause_; }

 private:
  Error cause_;
};

// An error that ends the run with its own exit status and prints nothing:
// the command has reported all it had to (a comparison that found
// differences, say).
class ExitStatus : public ErrorInfo {
 public:
  explicit ExitStatus(int status) : status_(status) {}
  [[nodiscard]] std::string message() const override { return "exit status " + std::to_string(status_); }
  [[nodiscard]] int status() const { return status_; }

 private:
  int status_;
};

// What a run produced: the command that ran (or was reached) and its error.
struct Outcome {
  Command* command = nullptr;
  Error error;
  // The error is a FatalError or an ExitStatus: already printed (or nothing
  // to print); no usage text wanted.
  [[nodiscard]] bool fatal() const { return error.as<FatalError>() != nullptr || error.as<ExitStatus>() != nullptr; }
  // 0 after success; an ExitStatus's own; otherwise the failureStatus of the
  // command reached (1 when there is none).
  [[nodiscard]] int exitStatus() const;
};

// Standard positional-argument validators.
ArgsValidator noArgs();  // "unknown command %q for %q"
ArgsValidator arbitraryArgs();
ArgsValidator exactArgs(int n);             // "accepts %d arg(s), received %d"
ArgsValidator maximumNArgs(int n);          // "accepts at most %d arg(s), received %d"
ArgsValidator minimumNArgs(int n);          // "requires at least %d arg(s), only received %d"
ArgsValidator rangeArgs(int min, int max);  // "accepts between %d and %d arg(s), received %d"

class Command {
 public:
  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command();

  // Settings. `use` is the usage string; its first word is the name.
  std::string use;
  std::string shortDesc;
  std::string longDesc;  // printed de-indented (indentation common to all lines removed)
                         // and trimmed; the short one stands in when empty
  std::string example;   // printed as written (trailing white space trimmed)
  // Sections of the command's manual page only (after EXAMPLES): a
  // paragraph of text, then entries of a term (in bold) and a one-line
  // description.
  struct ManSection {
    std::string title;
    std::string text{};
    std::vector<std::pair<std::string, std::string>> entries{};
  };
  std::vector<ManSection> manSections;
  std::vector<std::string> aliases;
  std::string deprecated;  // non-empty: deprecated with this text; hidden from help and suggestions
  bool hidden = false;
  std::vector<std::string> validArgs;  // offered by shell completion
  // Shell completion of positional arguments beyond validArgs: whether the
  // shell offers file names (a leaf's arguments are files unless told
  // otherwise), and an optional source of candidates ("word" or
  // "word\tdescription") for the word being typed, given the arguments before it.
  // argCompletion answers for the first argCompletionPositions arguments
  // (negative: all of them) and offers no file names there; the arguments
  // after them are completed as fileArgs says.
  bool fileArgs = true;
  std::function<std::vector<std::string>(Command&, const Args&, std::string_view)> argCompletion;
  int argCompletionPositions = -1;
  // The command's arguments are passed to the action as typed: no flags are
  // parsed, no help flag is honoured.
  bool disableFlagParsing = false;
  std::string version;                 // root only: enables --version/-v
  std::string versionTemplate;         // text printed as is for --version (default "<name> version <version>\n")
  bool disableFlagsInUseLine = false;  // do not append " [flags]" to the usage line
  int failureStatus = 1;               // the exit status of a failed run (Outcome::exitStatus)

  // Empty: a leaf takes any arguments; a command with subcommands takes none,
  // and a word that names none of them fails at step 2 as an unknown command.
  ArgsValidator args;
  Action run;     // empty: the command only prints its help
  Action preRun;  // this command's pre-run check; the nearest one up the tree runs

  // Tree. addCommand returns the child.
  Command& addCommand(std::unique_ptr<Command> child);
  // Subcommands made only when something asks for this command's
  // subcommands (a line that names one, help, completion, suggestions):
  // `add` adds them then, once, after any added before, and the tree's
  // steps (forEachCommand) are applied to what it made. A run that never
  // goes through the command never makes them.
  void addCommandsLater(std::function<void(Command&)> add);
  // The subcommands, made first if they were left for later.
  [[nodiscard]] const std::vector<std::unique_ptr<Command>>& commands() const;
  // Root only: applies `step` to every command of the tree made so far
  // (without making those left for later), and to each command made later
  // as it is made, after the steps set before it.
  void forEachCommand(std::function<void(Command&)> step);
  [[nodiscard]] Command* parent() const { return parent_; }
  Command& root();
  [[nodiscard]] std::string name() const;
  // Names of the ancestors and this command, joined by blanks ("zelvan datasource list").
  [[nodiscard]] std::string commandPath() const;
  // This command's name or one of its aliases.
  [[nodiscard]] bool hasNameOrAlias(std::string_view word) const;

  // Flags. flags(): this command's own; persistentFlags(): inherited by the
  // subcommands too.
  FlagSet& flags() { return flags_; }
  FlagSet& persistentFlags() { return persistentFlags_; }
  // A flag of this command or one inherited from an ancestor.
  Flag* lookupFlag(std::string_view name);
  // Whether the flag (own or inherited) was given on the command line.
  bool flagChanged(std::string_view name);

  // Streams; unset ones are inherited from the parent, then stdout/stderr/stdin.
  void setOut(io::Writer* w) { out_ = w; }
  void setErr(io::Writer* w) { err_ = w; }
  void setIn(io::Reader* r) { in_ = r; }
  io::Writer& out();
  io::Writer& err();
  io::Reader& in();

  // Root only: run once before a command's checks (never for help/version).
  void addInitializer(Initializer init) { initializers_.push_back(std::move(init)); }

  // Runs the tree on `argv` (program name left out). Called on another
  // command, it runs the root. It may be called again from inside an action.
  // Prints "Error: <text>" for a failure but never the usage text: that is the
  // caller's choice (usageString()).
  Outcome execute(const Args& argv);

  // The usage text ("Usage:", aliases, examples, subcommands, flags, closing
  // hint) and the full help (the description, then the usage text). Both end
  // with a line break.
  [[nodiscard]] std::string usageString();
  [[nodiscard]] std::string helpString();
  // Usage line: commandPath's parent part + use (+ " [flags]" unless disabled).
  [[nodiscard]] std::string useLine() const;

  // Seam for shell completion: a generator writes a script for the tree.
  using CompletionGenerator = std::function<Status(Command& root, io::Writer& out)>;
  // Root only: builds the hidden command that answers completion requests
  // ("__complete"); step 1 adds it when set, unless the tree has a command of
  // that name already.
  std::function<std::unique_ptr<Command>()> completionRequestCommand;
  // Called on the root while the shell completes, after the values of the
  // completionContext flags typed on the line have been set.
  std::function<void()> completionContextSet;

 private:
  friend class Runner;
  void addLeftForLater();
  // Applies `step` to `cmd` and to what is made of the tree below it.
  static void applyMade(Command& cmd, const std::function<void(Command&)>& step);

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  std::function<void(Command&)> later_;
  std::vector<std::function<void(Command&)>> steps_;  // root only
  FlagSet flags_;
  FlagSet persistentFlags_;
  io::Writer* out_ = nullptr;
  io::Writer* err_ = nullptr;
  io::Reader* in_ = nullptr;
  std::vector<Initializer> initializers_;
  bool initialized_ = false;
  bool defaultFlagsSet_ = false;  // root only: the help and version flags are one of its steps
};

// Prints "Error: <message>" on the command's error stream and returns a
// FatalError that ends the run without usage text (the fatal-error operation).
Error fatal(Command& cmd, const Error& error);

}  // namespace zelvan::cli

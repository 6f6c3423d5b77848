// A generic command-line framework: a tree of commands, each with its flags,
// argument check, pre-run check and action. It knows nothing of the program
// that uses it.
//
// One run (Command::execute on the root):
//   1. the framework's own `help` command and the hidden completion-request
//      command are added to the root (unless the tree has them);
//   2. the command named by the leading words is found; an unknown first word
//      fails with "unknown command %q for %q" plus suggestions;
//   3. a deprecated command prints "Command %q is deprecated, %s";
//   4. flags are parsed (flags may stand between positional arguments; "--"
//      ends them); deprecated flags print their notice;
//   5. --help/-h prints the help and succeeds;
//   6. on the root, --version/-v prints the version template and succeeds;
//   7. a command without an action prints its help and succeeds;
//   8. the initialisers run (once);
//   9. the argument validator runs;
//  10. the nearest pre-run check up the tree runs;
//  11. the action runs.
// The first failure ends the run; the framework prints "Error: <text>" on the
// error stream (and, for step 2, "Run '<path> --help' for usage.").
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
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

// What a run produced: the command that ran (or was reached) and its error.
struct Outcome {
  Command* command = nullptr;
  Error error;
  // The error is a FatalError: already printed; no usage text wanted.
  [[nodiscard]] bool fatal() const { return error.as<FatalError>() != nullptr; }
};

// Standard positional-argument validators.
ArgsValidator noArgs();                 // "unknown command %q for %q"
ArgsValidator arbitraryArgs();
ArgsValidator exactArgs(int n);         // "accepts %d arg(s), received %d"
ArgsValidator maximumNArgs(int n);      // "accepts at most %d arg(s), received %d"
ArgsValidator minimumNArgs(int n);      // "requires at least %d arg(s), only received %d"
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
  std::string longDesc;
  std::string example;
  std::vector<std::string> aliases;
  std::string deprecated;  // non-empty: deprecated with this text; hidden from help
  bool hidden = false;
  std::vector<std::string> validArgs;  // offered by shell completion
  std::string version;                 // root only: enables --version/-v
  std::string versionTemplate;         // text printed for --version (default "<name> version <version>\n")
  bool disableFlagsInUseLine = false;  // do not append " [flags]" to the usage line

  ArgsValidator args;  // empty: arbitraryArgs for leaf commands, noArgs-like unknown-command for groups
  Action run;          // empty: the command only prints its help
  Action preRun;       // this command's pre-run check; the nearest one up the tree runs

  // Tree.
  Command& addCommand(std::unique_ptr<Command> child);
  [[nodiscard]] const std::vector<std::unique_ptr<Command>>& commands() const { return children_; }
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

  // Runs the tree on `argv` (program name left out). Only on the root.
  Outcome execute(const Args& argv);

  // The usage text (what follows "Usage:" and the flag lists) and the full help.
  [[nodiscard]] std::string usageString();
  [[nodiscard]] std::string helpString();
  // Usage line: commandPath's parent part + use (+ " [flags]" unless disabled).
  [[nodiscard]] std::string useLine() const;

  // Seam for shell completion: a generator writes a script for the tree.
  using CompletionGenerator = std::function<Status(Command& root, io::Writer& out)>;

 private:
  friend class Runner;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  FlagSet flags_;
  FlagSet persistentFlags_;
  io::Writer* out_ = nullptr;
  io::Writer* err_ = nullptr;
  io::Reader* in_ = nullptr;
  std::vector<Initializer> initializers_;
  bool initialized_ = false;
};

// Prints "Error: <message>" on the command's error stream and returns a
// FatalError that ends the run without usage text (the fatal-error operation).
Error fatal(Command& cmd, const Error& error);

}  // namespace zelvan::cli

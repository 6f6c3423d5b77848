/*
 * Holds the command tree and runs one command line on it. Command::execute always starts from the
 * root, where Runner::run first adds the help command, any completion command and the
 * --help/--version flags. It then finds the command the words name, parses its flags and answers
 * --help and --version. Next it runs the root's initializers once, the argument validator and the
 * nearest preRun hook, and finally run. Children can also be added lazily through later_, and
 * steps given to forEachCommand on the root are replayed on such children. Output streams and
 * flags are looked up through the parent chain. The ArgsValidator factories at the end check only
 * the count of positional arguments.
 */
#include "cli/command.h"

#include <cassert>
#include <cstdint>
#include <set>
#include <utility>

#include "base/strings.h"
#include "cli/internal.h"

namespace zelvan::cli {

namespace {

std::string countError(const char* before, int n, const char* after, int64_t received) {
  // countError("accepts ", 2, " arg(s), received ", 3) gives "accepts 2 arg(s), received 3".
  return std::string(before) + std::to_string(n) + after + std::to_string(received);
}

int64_t count(const Args& args) { return static_cast<int64_t>(args.size()); }

bool flagIsTrue(const Flag* flag) {
  // A missing flag, or a non-boolean flag of that name, counts as false.
  return flag != nullptr && flag->value->isBool() && flag->value->string() == "true";
}

// Go's %#q of a list of words: [`a` `b`], with "..." for a word that cannot
// stand between backquotes.
std::string backquotedList(const Args& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (i != 0) out += ' ';
    // A word is backquoted only when it is valid UTF-8, holds neither a backquote nor that
    // three-byte sequence, and has no control byte other than tab. Otherwise quote() is used, so
    // ["a b", "x`y"] gives [`a b` "x`y"].
    bool plain = validUtf8(w) && w.find('`') == std::string::npos && w.find("\xEF\xBB\xBF") == std::string::npos;
    for (char c : w) {
      auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7F) plain = false;
    }
    out += plain ? "`" + w + "`" : quote(w);
  }
  return out + "]";
}

std::unique_ptr<Command> makeHelpCommand(const std::string& rootName) {
  auto help = std::make_unique<Command>();
  help->use = "help [command]";
  help->shortDesc = "Help about any command";
  help->longDesc = "Help provides help for any command in the application.\nSimply type " + rootName +
                   " help [path to command] for full details.";
  help->run = [](Command& self, const Args& args) -> Status {
    Command& root = self.root();
    // Resolves the words from the root, not from help itself, so "help sub leaf" shows the help of
    // "sub leaf".
    detail::Found found = detail::findCommand(root, args);
    if (found.error) {
      // An unknown topic prints its message and the root's usage to standard output, and returns
      // the write's status, not a failure.
      return self.out().write("Unknown help topic " + backquotedList(args) + "\n" + root.usageString());
    }
    return self.out().write(found.command->helpString());
  };
  return help;
}

}  // namespace

// Runs one command line on a tree; see the order at the top of command.h.
class Runner {
 public:
  explicit Runner(Command& root) : root_(root) {}

  Outcome run(const Args& argv) {
    prepare();
    detail::Found found = detail::findCommand(root_, argv);
    Command& cmd = *found.command;
    // The lookup error goes to the found command's err writer and is returned, so
    // Outcome::exitStatus reports a failure.
    if (found.error) {
      (void)cmd.err().write("Error: " + escapeControls(found.error.message()) + "\nRun '" + cmd.commandPath() +
                            " --help' for usage.\n");
      return {&cmd, found.error};
    }
    Status st = runCommand(cmd, found.args);
    // FatalError was already printed by fatal(), and an ExitStatus prints nothing here; every
    // other error is printed once.
    if (!st.ok() && st.error().as<FatalError>() == nullptr && st.error().as<ExitStatus>() == nullptr) {
      (void)cmd.err().write("Error: " + escapeControls(st.error().message()) + "\n");
    }
    return {&cmd, st.ok() ? Error() : st.error()};
  }

 private:
  // Step 1, and the help and version flags wherever they are missing.
  void prepare() {
    bool hasHelp = false;
    // A command of the tree that already answers to "help" keeps precedence over the built-in one.
    for (const auto& child : root_.commands()) hasHelp = hasHelp || child->hasNameOrAlias("help");
    if (!hasHelp) root_.addCommand(makeHelpCommand(root_.name()));
    if (root_.completionRequestCommand) {
      // The factory is called on every run. Its command is dropped when a child already has that
      // name or alias.
      std::unique_ptr<Command> complete = root_.completionRequestCommand();
      if (complete != nullptr) {
        bool exists = false;
        for (const auto& child : root_.commands()) exists = exists || child->hasNameOrAlias(complete->name());
        if (!exists) root_.addCommand(std::move(complete));
      }
    }
    // Once per tree: the step stays for the commands made later.
    if (!root_.defaultFlagsSet_) {
      root_.defaultFlagsSet_ = true;
      // forEachCommand also records the step on the root, so children added later through
      // addLeftForLater get the flags. applyMade on later runs covers commands added directly with
      // addCommand since then, including the help command above.
      root_.forEachCommand(addDefaultFlags);
    } else {
      Command::applyMade(root_, addDefaultFlags);
    }
  }

  static void addDefaultFlags(Command& cmd) {
    // A root whose use is empty is named "this command" in the flag text.
    std::string name = cmd.name().empty() ? "this command" : cmd.name();
    if (cmd.lookupFlag("help") == nullptr) {
      // The -h shorthand is used only when no flag in the command's table already holds it;
      // otherwise --help has none (0).
      char shorthand = detail::flagsOf(cmd).lookupShorthand('h') == nullptr ? 'h' : 0;
      cmd.flags().boolVar(nullptr, "help", shorthand, false, "help for " + name);
    }
    if (!cmd.version.empty() && cmd.lookupFlag("version") == nullptr) {
      char shorthand = detail::flagsOf(cmd).lookupShorthand('v') == nullptr ? 'v' : 0;
      cmd.flags().boolVar(nullptr, "version", shorthand, false, "version for " + name);
    }
  }

  // Steps 3 to 11.
  static Status runCommand(Command& cmd, const Args& words) {
    // The notice goes to the out writer and does not stop the run.
    if (!cmd.deprecated.empty()) {
      (void)cmd.out().write("Command " + quote(cmd.name()) + " is deprecated, " + cmd.deprecated + "\n");
    }

    detail::FlagTable table = detail::flagsOf(cmd);
    std::set<const Flag*> noticed;
    // Each deprecated flag is announced once, however often it is given.
    auto notice = [&](const Flag& flag) {
      if (noticed.insert(&flag).second) {
        (void)cmd.out().write("Flag --" + flag.name + " has been deprecated, " + flag.deprecated + "\n");
      }
    };
    // With flag parsing disabled, every word, flags too, reaches the command as an argument.
    Args args = words;
    if (!cmd.disableFlagParsing) {
      ZTRY(args, detail::parseFlags(table, words, notice));
    }

    // --help takes precedence over --version. Both are answered before the initializers run, and
    // so is a command without a run action, which prints its help instead of failing.
    if (flagIsTrue(table.lookup("help"))) return cmd.out().write(cmd.helpString());
    if (!cmd.version.empty() && flagIsTrue(table.lookup("version"))) {
      std::string text =
          cmd.versionTemplate.empty() ? cmd.name() + " version " + cmd.version + "\n" : cmd.versionTemplate;
      return cmd.out().write(text);
    }
    if (!cmd.run) return cmd.out().write(cmd.helpString());

    ZCHECK(runInitializers(cmd));

    // Copies: a hook may replace itself (or run the tree again) while it runs.
    if (ArgsValidator check = cmd.args) ZCHECK(check(cmd, args));
    // Only the nearest preRun, from cmd upward, runs. It receives cmd and its args, not the
    // command that defines the hook.
    for (Command* c = &cmd; c != nullptr; c = c->parent()) {
      if (Action check = c->preRun) {
        ZCHECK(check(cmd, args));
        break;
      }
    }
    Action action = cmd.run;
    return action(cmd, args);
  }

  static Status runInitializers(Command& cmd) {
    Command& root = cmd.root();
    // initialized_ is set before any initializer runs, so a hook that runs the tree again, or a
    // later run after a failure, does not repeat them.
    if (root.initialized_) return Ok();
    root.initialized_ = true;
    std::vector<Initializer> inits = root.initializers_;
    for (const auto& init : inits) {
      Status st = init();
      if (st.ok()) continue;
      if (st.error().as<FatalError>() != nullptr) return st;
      // A plain error is printed once through fatal(), then returned wrapped so that Runner::run
      // does not print it again.
      return fatal(cmd, st.error());
    }
    return Ok();
  }

  Command& root_;
};

Command::~Command() = default;

Command& Command::addCommand(std::unique_ptr<Command> child) {
  assert(child != nullptr);
  // The child becomes owned by this command's list and points back to it as its parent.
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

void Command::addCommandsLater(std::function<void(Command&)> add) {
  if (!later_) {
    later_ = std::move(add);
    return;
  }
  // Both, in the order they were left.
  later_ = [first = std::move(later_), then = std::move(add)](Command& cmd) {
    first(cmd);
    then(cmd);
  };
}

const std::vector<std::unique_ptr<Command>>& Command::commands() const {
  // Commands are never made const: a const one is only a view of one.
  if (later_) const_cast<Command*>(this)->addLeftForLater();
  return children_;
}

void Command::addLeftForLater() {
  // later_ is cleared before add runs, so a commands() call inside add does not start it again.
  const std::function<void(Command&)> add = std::move(later_);
  later_ = nullptr;
  const size_t first = children_.size();
  add(*this);
  const std::vector<std::function<void(Command&)>>& steps = root().steps_;
  // Only the children add created (from index `first` on), with all their descendants, get the
  // steps recorded on the root. Steps recorded on other commands are not replayed.
  for (size_t i = first; i < children_.size(); ++i) {
    for (const auto& step : steps) applyMade(*children_[i], step);
  }
}

void Command::applyMade(Command& cmd, const std::function<void(Command&)>& step) {
  // Pre-order: the command first, then each subtree in child order.
  step(cmd);
  for (const auto& child : cmd.children_) applyMade(*child, step);
}

void Command::forEachCommand(std::function<void(Command&)> step) {
  // The step is applied now to this whole subtree, then kept in steps_ for commands added later.
  applyMade(*this, step);
  steps_.push_back(std::move(step));
}

Command& Command::root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

std::string Command::name() const {
  // The name is the first blank-separated word of use: "  get [id]" gives "get", and an empty use
  // gives "".
  std::string_view u = use;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  size_t start = 0;
  while (start < u.size() && blank(u[start])) ++start;
  size_t end = start;
  while (end < u.size() && !blank(u[end])) ++end;
  return std::string(u.substr(start, end - start));
}

std::string Command::commandPath() const {
  if (parent_ == nullptr) return name();
  // The names from the root down, joined by spaces, as in "app sub leaf".
  return parent_->commandPath() + " " + name();
}

bool Command::hasNameOrAlias(std::string_view word) const {
  if (name() == word) return true;
  for (const auto& a : aliases)
    if (a == word) return true;
  return false;
}

Flag* Command::lookupFlag(std::string_view name) {
  // Local flags come first, then the persistent flags of this command and of each ancestor,
  // nearest first.
  if (Flag* f = flags_.lookup(name)) return f;
  for (Command* c = this; c != nullptr; c = c->parent_)
    if (Flag* f = c->persistentFlags_.lookup(name)) return f;
  return nullptr;
}

bool Command::flagChanged(std::string_view name) {
  Flag* f = lookupFlag(name);
  return f != nullptr && f->changed;
}

io::Writer& Command::out() {
  // The nearest writer set on this command or an ancestor, else the process's standard output; err
  // and in below work the same way.
  if (out_ != nullptr) return *out_;
  return parent_ != nullptr ? parent_->out() : io::stdoutWriter();
}

io::Writer& Command::err() {
  if (err_ != nullptr) return *err_;
  return parent_ != nullptr ? parent_->err() : io::stderrWriter();
}

io::Reader& Command::in() {
  if (in_ != nullptr) return *in_;
  return parent_ != nullptr ? parent_->in() : io::stdinReader();
}

Outcome Command::execute(const Args& argv) {
  // A call on a child starts from the root, so argv is always resolved from the top of the tree.
  if (parent_ != nullptr) return root().execute(argv);
  return Runner(*this).run(argv);
}

int Outcome::exitStatus() const {
  if (!error) return 0;
  // An ExitStatus gives its own status. Any other error gives the command's failureStatus, or 1
  // when there is no command.
  if (const auto* own = error.as<ExitStatus>()) return own->status();
  return command != nullptr ? command->failureStatus : 1;
}

Error fatal(Command& cmd, const Error& error) {
  (void)cmd.err().write("Error: " + escapeControls(error.message()) + "\n");
  // The message is printed at once. The wrapped result still travels up as the run's error, but is
  // not printed a second time.
  return Error::make<FatalError>(error);
}

ArgsValidator noArgs() {
  return [](Command& cmd, const Args& args) -> Status {
    // Any argument is reported as an unknown command, naming the first one.
    if (!args.empty()) return Error::msg("unknown command " + quote(args[0]) + " for " + quote(cmd.commandPath()));
    return Ok();
  };
}

ArgsValidator arbitraryArgs() {
  return [](Command&, const Args&) -> Status { return Ok(); };
}

ArgsValidator exactArgs(int n) {
  return [n](Command&, const Args& args) -> Status {
    // count converts to int64_t so that the comparison with the int limit is signed; a negative n
    // never matches.
    if (count(args) != n) return Error::msg(countError("accepts ", n, " arg(s), received ", count(args)));
    return Ok();
  };
}

ArgsValidator maximumNArgs(int n) {
  return [n](Command&, const Args& args) -> Status {
    if (count(args) > n) {
      return Error::msg(countError("accepts at most ", n, " arg(s), received ", count(args)));
    }
    return Ok();
  };
}

ArgsValidator minimumNArgs(int n) {
  return [n](Command&, const Args& args) -> Status {
    if (count(args) < n) {
      return Error::msg(countError("requires at least ", n, " arg(s), only received ", count(args)));
    }
    return Ok();
  };
}

ArgsValidator rangeArgs(int min, int max) {
  return [min, max](Command&, const Args& args) -> Status {
    // Both bounds are inclusive; with min greater than max every count is rejected.
    if (count(args) < min || count(args) > max) {
      return Error::msg("accepts between " + std::to_string(min) + " and " + std::to_string(max) +
                        " arg(s), received " + std::to_string(args.size()));
    }
    return Ok();
  };
}

}  // namespace zelvan::cli

// Pieces shared by the framework's own files; not part of its interface.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "cli/command.h"
#include "cli/flags.h"

namespace zelvan::cli::detail {

// "-o, --output", or "--order" for a flag without a short form.
std::string flagDisplayName(const Flag& flag);

// One CSV record (RFC 4180 quoting: "a,b",c is two fields). Empty text is an
// empty list.
Result<std::vector<std::string>> readCsvRecord(std::string_view text);
std::string writeCsvRecord(const std::vector<std::string>& fields);

// The flags one command line is parsed against; the first flag of a name or
// shorthand wins.
class FlagTable {
 public:
  void add(FlagSet& set);
  [[nodiscard]] Flag* lookup(std::string_view name) const;
  [[nodiscard]] Flag* lookupShorthand(char c) const;
  [[nodiscard]] const std::vector<Flag*>& all() const { return flags_; }

 private:
  std::vector<Flag*> flags_;
};

// A command's own flags, then the persistent flags of it and its ancestors.
FlagTable flagsOf(Command& cmd);
// The flags of everything below `cmd`: consulted while searching for the
// command, to tell whether a flag meant for a subcommand takes a value.
FlagTable flagsBelow(Command& cmd);

// Parses the flags out of `args` and returns the positional arguments.
// `onDeprecated` is called each time a deprecated flag is set.
Result<std::vector<std::string>> parseFlags(const FlagTable& table, const std::vector<std::string>& args,
                                            const std::function<void(const Flag&)>& onDeprecated);

// Index of the first word that is neither a flag nor a flag's value, or npos
// when "--" or the end comes first. Flags missing from `table` are looked up
// in the table `fallback` gives (asked for only then); flags found in
// neither are taken to have no value.
size_t firstPositional(const FlagTable& table, const std::function<const FlagTable&()>& fallback,
                       const std::vector<std::string>& args);

struct Found {
  Command* command = nullptr;
  std::vector<std::string> args;  // the command line without the command names
  Error error;                    // an unknown command
};
// Finds the command that the leading words of `args` name, starting at `root`.
Found findCommand(Command& root, const std::vector<std::string>& args);

// Edit distance, ignoring ASCII letter case.
size_t levenshtein(std::string_view a, std::string_view b);

// Text with the indentation common to its non-blank lines removed, leading
// blank lines dropped and trailing white space trimmed.
std::string dedent(std::string_view text);

// A command shown in help (neither hidden nor deprecated), and such
// subcommands of `cmd` in name order.
bool visible(const Command& c);
std::vector<Command*> visibleCommands(const Command& cmd);

// Own flags (local and persistent) and inherited persistent flags, each
// sorted by name, hidden ones left out.
struct FlagSections {
  std::vector<Flag*> local;
  std::vector<Flag*> inherited;
};
FlagSections flagSections(Command& cmd);

// The value name shown after the flag, and the usage text: the first `word`
// in backquotes names the value and loses its quotes; later ones stay as
// written. An empty pair names nothing: the value type stands in.
std::pair<std::string, std::string> unquoteUsage(const Flag& f);
// " (default <value>)" as help shows it after the usage text, or "" when the
// default is the type's zero value.
std::string defaultNote(const Flag& f);

// Number of UTF-8 characters (invalid bytes count one each).
size_t displayWidth(std::string_view s);

}  // namespace zelvan::cli::detail

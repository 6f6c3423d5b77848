// Command-line parsing: flags, positional arguments and the search for the
// command that the leading words name.
#include <algorithm>
#include <optional>
#include <utility>

#include "base/strings.h"
#include "cli/internal.h"

namespace zelvan::cli::detail {

namespace {

// A byte as Go's %q prints a character: 'x', '\'' or '\xNN'.
std::string quoteChar(char c) {
  // Quote and backslash get a backslash, and printable ASCII is quoted as is. Every other byte,
  // 0x7F and above included, is written as two lowercase hex digits, so byte 0x07 gives '\x07'.
  auto u = static_cast<unsigned char>(c);
  if (c == '\'' || c == '\\') return std::string("'\\") + c + "'";
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  static const char* hex = "0123456789abcdef";
  return std::string("'\\x") + hex[u >> 4] + hex[u & 0xF] + "'";
}

// changed is set only after the value accepts the text, so a rejected value leaves the flag
// unmarked. The deprecation callback runs on every successful set, so a deprecated flag given
// twice reports twice.
Status setFlag(Flag& flag, std::string_view text, const std::function<void(const Flag&)>& onDeprecated) {
  Status st = flag.value->set(text);
  if (!st.ok()) return invalidFlagArgument(flag, text, st.error());
  flag.changed = true;
  if (!flag.deprecated.empty() && onDeprecated) onDeprecated(flag);
  return Ok();
}

// Walks depth first over every command that commands() lists, adding the local and then the
// persistent flags of each. A name defined at several levels is added once per level, and lookup
// returns the first one added.
void collectBelow(Command& cmd, FlagTable& table) {
  for (const auto& child : cmd.commands()) {
    table.add(child->flags());
    table.add(child->persistentFlags());
    collectBelow(*child, table);
  }
}

// Matches by name or alias in child order; the first match wins.
Command* childNamed(Command& cmd, std::string_view word) {
  for (const auto& child : cmd.commands())
    if (child->hasNameOrAlias(word)) return child.get();
  return nullptr;
}

// A name is offered when it is within edit distance 2 of the typed word, case ignored, or starts
// with it. For example, "lsit" against "list" has length gap 0 and distance 2, so "list" is
// offered. Hidden and deprecated commands are never offered, and an empty word gives no
// suggestions.
std::string suggestionsFor(Command& cmd, std::string_view typed) {
  if (typed.empty()) return "";
  std::string lowerTyped = toLower(typed);
  std::vector<std::string> names;
  for (const auto& child : cmd.commands()) {
    if (child->hidden || !child->deprecated.empty()) continue;
    std::string name = child->name();
    // The lengths alone bound the distance; a long word costs nothing.
    size_t gap = std::max(name.size(), typed.size()) - std::min(name.size(), typed.size());
    bool close = gap <= 2 && levenshtein(lowerTyped, name) <= 2;
    if (close || startsWith(toLower(name), lowerTyped)) names.push_back(name);
  }
  if (names.empty()) return "";
  // Sorted by name; the block starts with two newlines so it stands apart from the error's first
  // line.
  std::sort(names.begin(), names.end());
  std::string out = "\n\nDid you mean this?\n";
  for (const auto& n : names) out += "\t" + n + "\n";
  return out;
}

}  // namespace

// For example "-o, --output", or "--verbose" for a flag without a shorthand.
std::string flagDisplayName(const Flag& flag) {
  if (flag.shorthand != 0) return std::string("-") + flag.shorthand + ", --" + flag.name;
  return "--" + flag.name;
}

// Stores raw pointers into the FlagSet, so the table must not outlive the commands whose flags it
// holds.
void FlagTable::add(FlagSet& set) {
  for (const auto& f : set.all()) flags_.push_back(f.get());
}

// Linear search in insertion order, so the first flag added under a name wins; in flagsOf that
// means the command's own flags, then its persistent ones, then its parent's.
Flag* FlagTable::lookup(std::string_view name) const {
  for (Flag* f : flags_)
    if (f->name == name) return f;
  return nullptr;
}

Flag* FlagTable::lookupShorthand(char c) const {
  // A zero shorthand means the flag has none, so 0 must match nothing.
  if (c == 0) return nullptr;
  for (Flag* f : flags_)
    if (f->shorthand == c) return f;
  return nullptr;
}

FlagTable flagsOf(Command& cmd) {
  FlagTable table;
  table.add(cmd.flags());
  // The persistent flags of the command and then each ancestor up to the root, nearest first.
  for (Command* c = &cmd; c != nullptr; c = c->parent()) table.add(c->persistentFlags());
  return table;
}

FlagTable flagsBelow(Command& cmd) {
  FlagTable table;
  collectBelow(cmd, table);
  return table;
}

// Walks args once and returns the non-flag words in order. A lone "-" and any word not starting
// with '-' are positional, and "--" makes every later word positional. Long flags take
// "--name=value", "--name value" or, for a boolean, bare "--name". The first error is returned
// with flags set so far left changed.
Result<std::vector<std::string>> parseFlags(const FlagTable& table, const std::vector<std::string>& args,
                                            const std::function<void(const Flag&)>& onDeprecated) {
  std::vector<std::string> positional;
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i++];
    if (s.size() < 2 || s[0] != '-') {
      positional.push_back(s);
      continue;
    }
    if (s == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    if (s[1] == '-') {
      std::string_view body = std::string_view(s).substr(2);
      // body is not empty here, since "--" alone was handled above; "---x" and "--=x" are
      // rejected.
      if (body.front() == '-' || body.front() == '=') return Error::msg("bad flag syntax: " + s);
      size_t eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      Flag* flag = table.lookup(name);
      if (flag == nullptr) return Error::msg("unknown flag: --" + std::string(name));
      if (eq != std::string_view::npos) {
        ZCHECK(setFlag(*flag, body.substr(eq + 1), onDeprecated));
      } else if (flag->value->isBool()) {
        ZCHECK(setFlag(*flag, "true", onDeprecated));
      } else if (i < args.size()) {
        ZCHECK(setFlag(*flag, args[i++], onDeprecated));
      } else {
        return Error::msg("flag needs an argument: " + s);
      }
      continue;
    }
    // A group of shorthands; the first one that takes a value ends it.
    std::string_view group = std::string_view(s).substr(1);
    for (size_t j = 0; j < group.size(); ++j) {
      char c = group[j];
      Flag* flag = table.lookupShorthand(c);
      if (flag == nullptr) return Error::msg("unknown shorthand flag: " + quoteChar(c) + " in " + s);
      // An '=' right after a shorthand gives the rest of the group as its value, boolean or not:
      // "-v=false" sets v to false.
      if (j + 1 < group.size() && group[j + 1] == '=') {
        ZCHECK(setFlag(*flag, group.substr(j + 2), onDeprecated));
        break;
      }
      if (flag->value->isBool()) {
        ZCHECK(setFlag(*flag, "true", onDeprecated));
        continue;
      }
      // The rest of the group is the value, else the next word. With boolean -v and value-taking
      // -o, "-voout" sets o to "out", while "-vo out" takes the next word; both set v to true
      // first.
      if (j + 1 < group.size()) {
        ZCHECK(setFlag(*flag, group.substr(j + 1), onDeprecated));
      } else if (i < args.size()) {
        ZCHECK(setFlag(*flag, args[i++], onDeprecated));
      } else {
        return Error::msg("flag needs an argument: " + quoteChar(c) + " in " + s);
      }
      break;
    }
  }
  return positional;
}

// Finds the first positional word without setting any flag, so findCommand can find a subcommand
// name behind leading flags. A flag's value word is skipped only when the flag is known and not
// boolean. A flag missing from both tables is treated as taking no value. Returns npos when there
// is no positional word, or when one comes only after "--".
size_t firstPositional(const FlagTable& table, const std::function<const FlagTable&()>& fallback,
                       const std::vector<std::string>& args) {
  auto takesValue = [](const Flag* f) { return f != nullptr && !f->value->isBool(); };
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') return i;
    ++i;
    if (s == "--") return std::string::npos;
    if (s[1] == '-') {
      std::string_view body = std::string_view(s).substr(2);
      // "--name=value" carries its own value, so nothing more is skipped.
      if (body.find('=') != std::string_view::npos) continue;
      Flag* f = table.lookup(body);
      if (f == nullptr) f = fallback().lookup(body);
      if (takesValue(f)) ++i;
      continue;
    }
    std::string_view group = std::string_view(s).substr(1);
    for (size_t j = 0; j < group.size(); ++j) {
      Flag* f = table.lookupShorthand(group[j]);
      if (f == nullptr) f = fallback().lookupShorthand(group[j]);
      // An unknown shorthand or an '=' ends the group. A value-taking shorthand in the middle uses
      // up the rest of the group, and only at the end does it skip the next word.
      if (f == nullptr || (j + 1 < group.size() && group[j + 1] == '=')) break;
      if (takesValue(f)) {
        if (j + 1 == group.size()) ++i;
        break;
      }
    }
  }
  return std::string::npos;
}

// Descends one word at a time: a positional word naming a child is removed from args and the child
// becomes current. With -v boolean, "app -v group sub x" ends at sub with args "-v x"; the flags
// stay in args for the later parse.
Found findCommand(Command& root, const std::vector<std::string>& args) {
  Found found{&root, args, {}};
  for (;;) {
    Command& cmd = *found.command;
    // The flags below are gathered only for a flag the command does not
    // know: that makes every subcommand below it.
    std::optional<FlagTable> below;
    auto fallback = [&below, &cmd]() -> const FlagTable& {
      if (!below) below = flagsBelow(cmd);
      return *below;
    };
    // flagsOf is rebuilt each round because the current command changes.
    size_t i = firstPositional(flagsOf(cmd), fallback, found.args);
    if (i == std::string::npos) break;
    const std::string& word = found.args[i];
    if (Command* child = childNamed(cmd, word)) {
      found.args.erase(found.args.begin() + static_cast<std::ptrdiff_t>(i));
      found.command = child;
      continue;
    }
    // A group with no argument rule of its own takes no arguments, so the
    // word can only have been meant as a command.
    if (!cmd.commands().empty() && !cmd.args) {
      // The error is only recorded; the command and args found so far are still returned with it.
      found.error =
          Error::msg("unknown command " + quote(word) + " for " + quote(cmd.commandPath()) + suggestionsFor(cmd, word));
    }
    break;
  }
  return found;
}

// Two-row dynamic programming over characters folded to ASCII lower case, where insertion,
// deletion and substitution each cost 1. prev holds the distances from the first i-1 characters of
// a to each prefix of b. Memory is O(|b|); for example, "Get" and "set" give 1.
size_t levenshtein(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    // After the swap prev holds the row just computed; when a is empty the loop never runs and the
    // result is |b|.
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

}  // namespace zelvan::cli::detail

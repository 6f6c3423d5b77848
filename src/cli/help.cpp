// Help and usage texts.
#include <algorithm>
#include <set>

#include "base/strings.h"
#include "cli/internal.h"

namespace zelvan::cli {

namespace {

// Covers the same six characters as isspace in the C locale.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The result always has at least one element, and a trailing newline adds an empty last one: "a\n"
// gives {"a", ""}.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// Runs in two passes. The first builds every head and finds the widest, and the second pads each
// head to that width plus three. For example, heads of 20 and 13 characters both start their text
// at column 23, and continuation lines of a multi-line usage get the same indent.
std::string flagUsages(const std::vector<Flag*>& flags) {
  struct Line {
    std::string head;
    std::string text;
  };
  std::vector<Line> lines;
  size_t width = 0;
  for (const Flag* f : flags) {
    Line line;
    // Six spaces stand in for "-o, " plus the indent, so "--" lines up with flags that have a
    // short form.
    line.head = f->shorthand != 0 ? std::string("  -") + f->shorthand + ", --" + f->name : "      --" + f->name;
    auto [valueName, usage] = detail::unquoteUsage(*f);
    if (!valueName.empty()) line.head += " " + valueName;
    line.text = usage + detail::defaultNote(*f);
    width = std::max(width, detail::displayWidth(line.head));
    lines.push_back(std::move(line));
  }
  std::string out;
  std::string indent(width + 3, ' ');
  for (const Line& line : lines) {
    std::string text = line.head + std::string(width - detail::displayWidth(line.head) + 3, ' ');
    std::vector<std::string_view> parts = splitLines(line.text);
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i != 0) text += "\n" + indent;
      text += parts[i];
    }
    out += trimRight(text);
    out += '\n';
  }
  return out;
}

}  // namespace

namespace detail {

bool visible(const Command& c) { return !c.hidden && c.deprecated.empty(); }

std::vector<Command*> visibleCommands(const Command& cmd) {
  std::vector<Command*> out;
  for (const auto& child : cmd.commands())
    if (visible(*child)) out.push_back(child.get());
  // A stable sort keeps registration order among commands with equal names.
  std::stable_sort(out.begin(), out.end(), [](Command* a, Command* b) { return a->name() < b->name(); });
  return out;
}

FlagSections flagSections(Command& cmd) {
  FlagSections s;
  std::set<std::string_view> seen;
  // The name is recorded before the hidden check, so a hidden or deprecated flag still shadows a
  // same-named flag further up. Own flags come first, then own persistent flags, then the nearest
  // ancestors.
  auto take = [&](FlagSet& set, std::vector<Flag*>& into) {
    for (const auto& f : set.all()) {
      if (!seen.insert(f->name).second || f->hidden || !f->deprecated.empty()) continue;
      into.push_back(f.get());
    }
  };
  take(cmd.flags(), s.local);
  take(cmd.persistentFlags(), s.local);
  for (Command* c = cmd.parent(); c != nullptr; c = c->parent()) take(c->persistentFlags(), s.inherited);
  auto byName = [](Flag* a, Flag* b) { return a->name < b->name; };
  std::stable_sort(s.local.begin(), s.local.end(), byName);
  std::stable_sort(s.inherited.begin(), s.inherited.end(), byName);
  return s;
}

namespace {

bool defaultIsZero(const Flag& f) {
  const std::string& d = f.defValue;
  if (f.value->isBool()) return d == "false";
  std::string type = f.value->type();
  if (type == "string") return d.empty();
  if (type == "int") return d == "0";
  // The fallback covers list and custom types, where "[]" or "<nil>" may stand for empty.
  return d.empty() || d == "0" || d == "false" || d == "[]" || d == "<nil>";
}

}  // namespace

std::string defaultNote(const Flag& f) {
  if (defaultIsZero(f)) return "";
  return f.value->type() == "string" ? " (default " + quote(f.defValue) + ")" : " (default " + f.defValue + ")";
}

std::pair<std::string, std::string> unquoteUsage(const Flag& f) {
  const std::string& u = f.usage;
  size_t open = u.find('`');
  size_t close = open == std::string::npos ? std::string::npos : u.find('`', open + 1);
  // "write to `file`" gives {"file", "write to file"}. An empty pair "``" fails close > open+1, so
  // the value type is used instead.
  if (close != std::string::npos && close > open + 1) {
    std::string name = u.substr(open + 1, close - open - 1);
    return {name, u.substr(0, open) + name + u.substr(close + 1)};
  }
  return {f.value->type(), u};
}

size_t displayWidth(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Blank lines do not shape the common indent. It shrinks character by character to the shared
// prefix, so tabs and spaces only match where they agree. Indents of "  a" and "    b" become "a"
// and "  b".
std::string dedent(std::string_view text) {
  std::vector<std::string_view> lines = splitLines(text);
  std::string_view common;
  bool first = true;
  for (std::string_view line : lines) {
    if (trimRight(line).empty()) continue;
    size_t n = 0;
    while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
    std::string_view indent = line.substr(0, n);
    if (first) {
      common = indent;
      first = false;
      continue;
    }
    size_t k = 0;
    while (k < common.size() && k < indent.size() && common[k] == indent[k]) ++k;
    common = common.substr(0, k);
  }
  std::string out;
  bool leading = true;
  for (std::string_view line : lines) {
    bool blank = trimRight(line).empty();
    if (leading && blank) continue;
    leading = false;
    // The min guards blank lines shorter than the common indent.
    line.remove_prefix(std::min(common.size(), line.size()));
    out.append(line);
    out += '\n';
  }
  return std::string(trimRight(out));
}

}  // namespace detail

std::string Command::useLine() const {
  std::string line = parent_ != nullptr ? parent_->commandPath() + " " + use : use;
  // "[flags]" is appended when any visible flag exists among the own flags or the persistent flags
  // of this command and its ancestors. It is skipped if the use text already contains it or the
  // command disables it.
  if (disableFlagsInUseLine || line.find("[flags]") != std::string::npos) return line;
  bool anyFlag = false;
  auto scan = [&](const FlagSet& set) {
    for (const auto& f : set.all()) anyFlag = anyFlag || (!f->hidden && f->deprecated.empty());
  };
  scan(flags_);
  for (const Command* c = this; c != nullptr; c = c->parent_) scan(c->persistentFlags_);
  return anyFlag ? line + " [flags]" : line;
}

std::string Command::usageString() {
  std::vector<Command*> subs = detail::visibleCommands(*this);
  std::string out = "Usage:\n";
  // The use line is shown for runnable commands and for leaves. A group with subcommands and no
  // run shows only "[command]".
  if (run || subs.empty()) out += "  " + useLine() + "\n";
  if (!subs.empty()) out += "  " + commandPath() + " [command]\n";
  if (!aliases.empty()) out += "\nAliases:\n  " + name() + ", " + join(aliases, ", ") + "\n";
  if (std::string_view ex = trimRight(example); !ex.empty()) {
    // Leading blank lines only; the indentation of examples is theirs.
    while (!ex.empty() && ex.front() == '\n') ex.remove_prefix(1);
    out += "\nExamples:\n" + std::string(ex) + "\n";
  }
  if (!subs.empty()) {
    // The name column is at least 11 wide, with one space after the widest name.
    size_t pad = 11;
    for (Command* c : subs) pad = std::max(pad, detail::displayWidth(c->name()));
    out += "\nAvailable Commands:\n";
    for (Command* c : subs) {
      std::string name = c->name();
      std::string line = "  " + name + std::string(pad - detail::displayWidth(name) + 1, ' ') + c->shortDesc;
      out += std::string(trimRight(line)) + "\n";
    }
  }
  detail::FlagSections flags = detail::flagSections(*this);
  if (!flags.local.empty()) out += "\nFlags:\n" + flagUsages(flags.local);
  if (!flags.inherited.empty()) out += "\nGlobal Flags:\n" + flagUsages(flags.inherited);
  if (!subs.empty()) out += "\nUse \"" + commandPath() + " [command] --help\" for more information about a command.\n";
  return out;
}

std::string Command::helpString() {
  // longDesc wins over shortDesc. With neither, help is just the usage text.
  std::string desc = detail::dedent(longDesc.empty() ? shortDesc : longDesc);
  std::string usage = usageString();
  return desc.empty() ? usage : desc + "\n\n" + usage;
}

}  // namespace zelvan::cli

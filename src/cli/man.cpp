/*
 * Renders one roff man page per visible command and gathers them for a whole tree. genManPages
 * calls collect, which builds a command's page and then recurses into the commands
 * detail::visibleCommands returns, so each parent page comes before its children. page writes the
 * .TH header and then the NAME, SYNOPSIS, DESCRIPTION, OPTIONS, EXAMPLES, extra and SEE ALSO
 * sections into one string, using prose, literalBlock, flagEntries and synopsisLine for the
 * bodies. Every piece of user text passes through roffEscape. The literal flag is set for command
 * lines, flag names and literal blocks, so every dash there stays a hyphen-minus.
 */
#include "cli/man.h"

#include <string_view>

#include "base/strings.h"
#include "cli/internal.h"

namespace zelvan::cli {

namespace {

std::vector<std::string_view> lines(std::string_view text) { return split(text, '\n'); }

bool blank(std::string_view line) { return trimSpace(line).empty(); }

// The command path with each space turned into a dash, so "app group sub" names the page
// "app-group-sub". The result is also the page's file stem and, upper-cased, its .TH title.
std::string pageName(const Command& cmd) {
  std::string name = cmd.commandPath();
  for (char& c : name) {
    if (c == ' ') c = '-';
  }
  return name;
}

// \fB switches to bold and \fR back to roman; the text is escaped as literal, so every dash in a
// command or flag name becomes \-.
std::string bold(std::string_view text) { return "\\fB" + roffEscape(text, true) + "\\fR"; }

// A cross-reference such as \fBapp-group\fR(1) for SEE ALSO; the section comes from the header
// unescaped.
std::string pageRef(const Command& cmd, const ManHeader& header) {
  return bold(pageName(cmd)) + "(" + header.section + ")";
}

// Tabs at the start of a literal line become four spaces each, so that the
// indentation does not hang on the formatter's tab stops.
std::string expandLeadingTabs(std::string_view line) {
  std::string out;
  size_t i = 0;
  // The loop stops at the first character that is neither tab nor space, so later tabs are kept;
  // for example "\t  x" becomes six spaces followed by x.
  for (; i < line.size() && (line[i] == '\t' || line[i] == ' '); ++i) out += line[i] == '\t' ? "    " : " ";
  out += line.substr(i);
  return out;
}

// Literal lines kept as written, indented; blank lines become .sp.
void literalBlock(std::string& out, const std::vector<std::string_view>& block) {
  // .RS 4 indents by four and .nf turns filling off so each source line stays one output line; .fi
  // and .RE undo both in reverse order.
  out += ".RS 4\n.nf\n";
  for (std::string_view line : block) {
    // A blank line, spaces only, is written as .sp so that its whitespace never reaches the
    // output.
    out += blank(line) ? std::string(".sp") : roffEscape(expandLeadingTabs(line), true);
    out += '\n';
  }
  out += ".fi\n.RE\n";
}

// Text split into paragraphs at blank lines; a heading line ("# ...") is a
// paragraph of its own; a paragraph with an indented line (a command to type, a list) is
// kept as written.
void prose(std::string& out, std::string_view text) {
  std::vector<std::string_view> block;
  // first suppresses the .PP before the opening paragraph, since the section heading before it
  // already starts one.
  bool first = true;
  auto flush = [&] {
    if (block.empty()) return;
    if (!first) out += ".PP\n";
    first = false;
    bool indented = false;
    // front() always has a character to read, because only non-blank lines are pushed into block;
    // a single indented line is enough to make the whole block literal.
    for (std::string_view line : block) indented = indented || line.front() == ' ' || line.front() == '\t';
    if (indented) {
      literalBlock(out, block);
    } else {
      // Filled text: each line is trimmed and escaped without literal, so only word-initial and
      // doubled dashes become \-, and roff refills the words to the page width.
      for (std::string_view line : block) out += roffEscape(trimSpace(line), false) + "\n";
    }
    block.clear();
  };
  for (std::string_view line : lines(text)) {
    if (blank(line)) {
      flush();
    } else {
      // A heading flushes whatever came before it and then itself, so "# Notes" between two text
      // lines yields three paragraphs even without blank lines; the "#" stays in the text.
      bool heading = line.front() == '#';
      if (heading) flush();
      block.push_back(line);
      if (heading) flush();
    }
  }
  // The last paragraph, which no blank line closes.
  flush();
}

void flagEntries(std::string& out, const std::vector<Flag*>& flags) {
  for (const Flag* f : flags) {
    auto [valueName, usage] = detail::unquoteUsage(*f);
    out += ".TP\n";
    // std::string{'-', shorthand} is a two-character initializer list, giving for example "-v".
    if (f->shorthand != 0) out += bold(std::string{'-', f->shorthand}) + ", ";
    out += bold("--" + f->name);
    // The value name follows in italics (\fI ... \fR), as in --output \fIFILE\fR.
    if (!valueName.empty()) out += " \\fI" + roffEscape(valueName, true) + "\\fR";
    out += '\n';
    std::string text = usage + detail::defaultNote(*f);
    // Usage plus the default note may span several lines; each non-blank one is trimmed and added
    // to the .TP body, where roff fills them together.
    for (std::string_view line : lines(text)) {
      if (!blank(line)) out += roffEscape(trimSpace(line), false) + "\n";
    }
  }
}

void synopsisLine(std::string& out, const Command& cmd, std::string_view line) {
  // The command path in bold, its arguments as written.
  std::string path = cmd.commandPath();
  // Only a prefix test: with path "app get" and line "app get [flags] KEY", "app get" is bold and
  // " [flags] KEY" is escaped as written. .br forces a break after each line.
  if (startsWith(line, path)) {
    out += bold(path) + roffEscape(line.substr(path.size()), true) + "\n.br\n";
  } else {
    out += roffEscape(line, true) + "\n.br\n";
  }
}

ManPage page(Command& cmd, const ManHeader& header) {
  std::string name = pageName(cmd);
  std::string t;
  // The .TH fields are title, section, date, source and manual, each quoted; roffEscape turns any
  // '"' inside into \(dq so it cannot end a field early. The section goes in unescaped.
  t += ".TH \"" + roffEscape(toUpper(name), true) + "\" \"" + header.section + "\" \"" +
       roffEscape(header.date, false) + "\" \"" + roffEscape(header.source, false) + "\" \"" +
       roffEscape(header.manual, false) + "\"\n";
  // .nh turns hyphenation off and .ad l sets left alignment, so text is neither stretched nor
  // broken mid-word.
  t += ".nh\n.ad l\n";

  t += ".SH NAME\n" + roffEscape(name, true);
  // Only the first line of shortDesc: find returns npos when there is no newline, and substr(0,
  // npos) keeps the whole string.
  std::string summary(trimSpace(cmd.shortDesc.substr(0, cmd.shortDesc.find('\n'))));
  if (!summary.empty()) t += " \\- " + roffEscape(summary, false);
  t += "\n";

  std::vector<Command*> subs = detail::visibleCommands(cmd);
  t += ".SH SYNOPSIS\n.nf\n";
  // A runnable command, or one without visible subcommands, gets its use line; a group adds
  // "<path> [command]", so a runnable group shows both lines.
  if (cmd.run || subs.empty()) synopsisLine(t, cmd, cmd.useLine());
  if (!subs.empty()) synopsisLine(t, cmd, cmd.commandPath() + " [command]");
  t += ".fi\n";

  t += ".SH DESCRIPTION\n";
  // longDesc is preferred over shortDesc; if dedenting leaves nothing, the one-line summary is
  // used instead, and an empty summary produces no paragraph.
  std::string desc = detail::dedent(cmd.longDesc.empty() ? cmd.shortDesc : cmd.longDesc);
  prose(t, desc.empty() ? summary : desc);
  if (!cmd.aliases.empty()) {
    std::vector<std::string> names;
    for (const auto& a : cmd.aliases) names.push_back(bold(a));
    t += ".PP\nAliases: " + join(names, ", ") + ".\n";
  }

  detail::FlagSections flags = detail::flagSections(cmd);
  // The section appears only when there is at least one flag; a command with only inherited flags
  // gets the section heading followed directly by the subsection.
  if (!flags.local.empty() || !flags.inherited.empty()) {
    t += ".SH OPTIONS\n";
    flagEntries(t, flags.local);
    if (!flags.inherited.empty()) {
      t += ".SS \"Inherited options\"\n";
      flagEntries(t, flags.inherited);
    }
  }

  std::string_view example = cmd.example;
  // Trailing newlines, spaces and tabs are stripped, and only newlines at the front, so the first
  // example line keeps its indentation for expandLeadingTabs.
  while (!example.empty() && (example.back() == '\n' || example.back() == ' ' || example.back() == '\t')) {
    example.remove_suffix(1);
  }
  while (!example.empty() && example.front() == '\n') example.remove_prefix(1);
  if (!example.empty()) {
    t += ".SH EXAMPLES\n";
    literalBlock(t, lines(example));
  }

  // Extra sections in their stored order: optional prose first, then each term and description as
  // a tagged paragraph with the term in bold.
  for (const Command::ManSection& section : cmd.manSections) {
    t += ".SH " + roffEscape(section.title, false) + "\n";
    if (!section.text.empty()) prose(t, section.text);
    for (const auto& [term, description] : section.entries) {
      t += ".TP\n" + bold(term) + "\n" + roffEscape(description, false) + "\n";
    }
  }

  std::vector<std::string> related;
  // The parent comes first, then the visible subcommands in the order visibleCommands gives; a
  // root command without subcommands gets no SEE ALSO section.
  if (cmd.parent() != nullptr) related.push_back(pageRef(*cmd.parent(), header));
  for (Command* c : subs) related.push_back(pageRef(*c, header));
  if (!related.empty()) t += ".SH SEE ALSO\n" + join(related, ", ") + "\n";
  return {name, t};
}

void collect(Command& cmd, const ManHeader& header, std::vector<ManPage>& out) {
  out.push_back(page(cmd, header));
  // Recursion follows only the commands visibleCommands returns, so a command it leaves out is
  // skipped together with its whole subtree.
  for (Command* c : detail::visibleCommands(cmd)) collect(*c, header, out);
}

}  // namespace

// wordStart is true at the start of the line and after a space, tab, '(', '[', '|', '=', backtick
// or double quote. A dash there, or one right after another dash, becomes \-. For example, "a
// --flag=-x" without literal gives "a \-\-flag=\-x", while "well-known" keeps its plain hyphen.
std::string roffEscape(std::string_view line, bool literal) {
  std::string out;
  bool wordStart = true;
  for (char c : line) {
    switch (c) {
      case '\\':
        // \e prints a backslash.
        out += "\\e";
        break;
      case '-':
        out += literal || wordStart || (!out.empty() && out.back() == '-') ? "\\-" : "-";
        break;
      case '`':
        // \(ga, \(aq and \(dq name the grave accent, apostrophe and double quote glyphs, so none
        // is turned into a typographic quote or ends a quoted macro argument.
        out += "\\(ga";
        break;
      case '\'':
        out += "\\(aq";
        break;
      case '"':
        out += "\\(dq";
        break;
      default:
        // Control bytes other than tab are dropped, newline included, so one call yields at most
        // one roff input line; bytes of 0x80 and above pass through unchanged.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') continue;  // no control characters
        out += c;
    }
    wordStart = c == ' ' || c == '\t' || c == '(' || c == '[' || c == '|' || c == '=' || c == '`' || c == '"';
  }
  // A line starting with "." or "'" would be read as a request.
  if (!out.empty() && out.front() == '.') out.insert(0, "\\&");
  // The \& check only needs '.', because a leading apostrophe has already become \(aq in the loop;
  // \& is a zero-width character placed in front of the dot.
  return out;
}

std::vector<ManPage> genManPages(Command& root, const ManHeader& header) {
  std::vector<ManPage> out;
  collect(root, header, out);
  return out;
}

}  // namespace zelvan::cli

// Manual pages (roff, man macros) for a whole command tree: one page per
// command that help shows (hidden and deprecated ones left out), named after
// the command path with dashes ("app-group-sub"), with the sections NAME,
// SYNOPSIS, DESCRIPTION, OPTIONS (the command's flags, then the inherited
// ones, each with its value name and default as help shows them), EXAMPLES
// (when the command has an example) and SEE ALSO (the parent and the
// subcommands).
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace zelvan::cli {

struct ManHeader {
  std::string section = "1";
  std::string date;    // the .TH date field; may stay empty
  std::string source;  // e.g. "app v1.0.0"
  std::string manual;  // e.g. "App Manual"
};

struct ManPage {
  std::string name;  // "app-group-sub"; the file is name + "." + section
  std::string text;
};

// The pages of `root` and every command below it, parents before children,
// subcommands in name order.
std::vector<ManPage> genManPages(Command& root, const ManHeader& header);

// One line of text made safe for roff: backslashes, quotes, a leading
// control character. With `literal`, every "-" becomes "\-" (command lines,
// flags); otherwise only the dashes that start a word do.
std::string roffEscape(std::string_view line, bool literal);

}  // namespace zelvan::cli

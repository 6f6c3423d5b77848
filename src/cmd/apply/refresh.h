// `zelvan clone DIR --refresh`: a tree in the layout clone writes, brought up
// to date with the server in place. It is compared as diff compares it, so
// it lives beside diff; the root hands it to the clone command.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "cli/command.h"
#include "client/deps.h"
#include "formats/value.h"

namespace zelvan::cmd::apply {

// Reads the tree and the server's objects as diff does, then, kind by kind:
//  - a file whose object differs is rewritten (whole, through a file renamed
//    over it) as clone writes files, under its own name, keeping each secret
//    it fills where the server shows the stub; a file that differs only
//    there is left alone;
//  - a file holding template actions is left as it is and shown with its
//    diff;
//  - an object no file holds gets a new file named as clone names it, never
//    replacing an existing file, in the kinds whose folder exists and was
//    read whole (nothing under it ignored);
//  - a file whose object the server does not hold is removed with `prune`,
//    and named otherwise.
// Prints "~ <path>" for a rewritten file, "+ <path>" for a new one, "- <path>"
// for a removed one, "! <path>: <why>" for one left as it is, then a summary.
// Nothing is written outside `dir`.
Status refresh(cli::Command& cmd, const client::Deps& deps, const std::string& dir, bool prune);

// Whether a file's text holds a template action: any "{{" apart from the
// {{"{{"}} clone writes for a literal "{{".
bool holdsTemplateActions(std::string_view text);

// The server's object with the file's value wherever the server shows the
// stub and the file holds something else (a list's items matched by their
// "name" member where the server's item has one, else by position).
formats::Value keepSecrets(const formats::Value& server, const formats::Value& file);

}  // namespace zelvan::cmd::apply

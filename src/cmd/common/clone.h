// Cloning one kind of resource into files, the run step shared by `zelvan
// clone` (all four kinds at once) and `zelvan policy clone`: GET
// /api/v2/<kind>/clone answers an object of resource name to resource, and
// each member becomes one YAML file, DIR/<kind>/<cleaned name>.yaml, that the
// kind's save command accepts again.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "cli/command.h"
#include "client/deps.h"
#include "client/http.h"
#include "cmd/common/options.h"
#include "formats/value.h"
#include "fs/fs.h"

namespace zelvan::cmd::common {

// The name with each of these replaced by "--", in one pass from left to
// right: at each position the first entry of the list that starts there wins
// (so "<!--" beats "<"), replaced text is not looked at again, and matching
// is case-sensitive. No cleaned name holds "/" or "\".
std::string cleanFileName(std::string_view name);

// Whole numbers up to 2^53 become doubles, so that they are written in the
// shortest form that reads back as the same number (1000000 as 1e+06).
// makeFile applies it before it writes; what shows a value as a clone file
// does the same.
void numbersAsDoubles(formats::Value& value);

// Writes `value` as one YAML document at `path` (four-space indentation, keys
// in natural order, numbers in their shortest exact form), creating missing
// directories (0777 before the umask) but never replacing a file: an
// existing one fails with "<path> already exists". A write that fails half-way
// removes the file it created, so no truncated file is left behind. A path
// holding a NUL character is refused: the system would cut the name there.
Status makeFile(formats::Value value, const std::string& path, fs::FileSystem& fsys);

// The text makeFile writes for `value`: what a refreshed file is replaced by.
// With `asJson`, the same as indented JSON (four spaces, members sorted,
// numbers as the server wrote them), for a file named *.json.
Result<std::string> cloneFileText(formats::Value value, bool asJson = false);

// An SDD classifier or template (`kind` "classifier" or "template") as its
// create command takes it, from what the server shows of it: without the
// members the server keeps itself ("id", "createdAt", "createdBy",
// "updatedAt", "updatedBy"), and a template's classifiers each as
// {"name": <name>} (the server adds each one's description). What is not an
// object is given back as it is.
formats::Value sddRequestForm(std::string_view kind, formats::Value object);

// The objects of an SDD search (`search`: its path and query), every page of
// it, sorted by id so that an object created while the pages are read comes
// last instead of moving the others between pages. Only objects with a string
// "name", the first of each name: one deleted meanwhile may bring another
// back on a later page. In the server's order.
Result<formats::Array> sddObjects(const client::Deps& deps, client::Request search);

// Clones the server's SDD classifiers or templates (`kind` "classifier" or
// "template") into <OutputDir>/<kind> as Execute clones a kind: every page
// of the kind's search, one file per object named after it, in the form
// sddRequestForm gives.
Status ExecuteSdd(cli::Command& cmd, std::string_view kind, CloneOptions& options);

// Clones one kind ("data", "policy", "purpose" or "project") into
// <OutputDir>/<kind>: checks the target (ValidateOptions), removes the kind's
// old directory without following symbolic links out of it, fetches the
// kind's clone answer with the record's extra query arguments and writes one
// file per member, printing "Cloning: <name> to <path>" for each, or "No
// <what> available to clone" when there is none. The first failure ends the
// kind; files written before it stay. Safe to run for several kinds at once
// with one options record, which it only reads.
Status Execute(cli::Command& cmd, std::string_view kind, CloneOptions& options);

}  // namespace zelvan::cmd::common

// How a plan is shown: one line per change, the summary, and a change as a
// unified diff with the file's secrets masked.
#pragma once

#include <string>

#include "cmd/apply/plan.h"
#include "formats/line_diff.h"

namespace zelvan::cmd::apply {

// "+ global policy "k" (policy/k.yaml)", "~ ...", "- data source "k"".
std::string planLine(const Change& change);
// "! data source "pg orders" of the connection key "pg": left on the server
// (...)": a data source no file holds and --prune cannot remove.
std::string leftOverLine(const LeftOver& left);
// "1 to create, 2 to update, 0 to delete, 7 unchanged (purposes: ...)"; with
// data sources left on the server, ", 1 left on the server" after the
// deletions.
std::string summaryLine(const Plan& plan);

// The terminal's colours of a diff: bold headers, cyan hunks, red removed
// and green added lines.
inline constexpr formats::DiffColours kTerminalColours{
    .header = "\x1b[1m", .hunk = "\x1b[36m", .removed = "\x1b[31m", .added = "\x1b[32m", .reset = "\x1b[0m"};

// The file's object as it may be shown: the stub where the server's object
// (`server`, null for none) shows one, and in members whose names say they
// hold a secret (and the contents of "userFiles").
formats::Value masked(const formats::Value& file, const formats::Value* server);

// The change as a unified diff of the server's object against the file's,
// both written as clone writes files, the file's secrets masked, coloured
// with `colours`.
std::string renderDiff(const Change& change, const formats::DiffColours& colours);

}  // namespace zelvan::cmd::apply

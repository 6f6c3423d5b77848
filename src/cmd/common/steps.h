// The run steps the resource groups share: a progress line, one request, one
// output-handler call. A failed request returns its error and prints nothing
// more.
#pragma once

#include <string_view>

#include "cli/command.h"
#include "cmd/common/options.h"
#include "cmd/common/output.h"

namespace zelvan::cmd::common {

// POST (or PUT) of the record's request file to `url`; "Save successful.".
Status saveFile(cli::Command& cmd, baseOptions& options, std::string_view progress, std::string_view url);

// DELETE url/{key} with the record's Key; `success` after it.
Status deleteKey(cli::Command& cmd, DeleteOptions& options, std::string_view progress, std::string_view url,
                 std::string_view success = "Delete successful.");

// POST url/{oldKey} with {payloadKey: newKey}; "Rename successful.".
Status renameKey(cli::Command& cmd, RenameOptions& options, std::string_view progress, std::string_view url,
                 std::string_view payloadKey);

// GET url printed by `print` (the sorted list by default), which is handed
// the answer. --verbose was applied by the record's SetArgs.
using Printer = Status (OutputHandler::*)(std::string&& body);
Status listKeys(cli::Command& cmd, ListOptions& options, std::string_view progress, std::string_view url,
                Printer print = &OutputHandler::List);

}  // namespace zelvan::cmd::common

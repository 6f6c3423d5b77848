// The run steps the resource groups share: a progress line, one request, one
// output-handler call. A failed request returns its error and prints nothing
// more.
#pragma once

#include <string_view>

#include "cli/command.h"
#include "client/deps.h"
#include "client/http.h"
#include "cmd/common/options.h"
#include "cmd/common/output.h"

namespace zelvan::cmd::common {

// POST (or PUT) of the record's request file to `url`; "Save successful.".
Status saveFile(baseOptions& options, std::string_view progress, std::string_view url);

// DELETE url/{key} with the record's Key; `success` after it.
Status deleteKey(DeleteOptions& options, std::string_view progress, std::string_view url,
                 std::string_view success = "Delete successful.");

// POST url/{oldKey} with {payloadKey: newKey}; "Rename successful.".
Status renameKey(RenameOptions& options, std::string_view progress, std::string_view url, std::string_view payloadKey);

// GET url printed by `print` (the sorted list by default), which is handed
// the answer. --verbose was applied by the record's SetArgs.
using Printer = Status (OutputHandler::*)(std::string&& body);
Status listKeys(ListOptions& options, std::string_view progress, std::string_view url,
                Printer print = &OutputHandler::List);

// The entries of a listing, for completion: GET `request`, the answer read by
// `read` (the reading the list command prints from).
using EntryReader = Result<Entries> (*)(std::string&& body);
Result<Entries> fetchEntries(const client::Deps& deps, client::Request request, EntryReader read = &listEntries);

}  // namespace zelvan::cmd::common

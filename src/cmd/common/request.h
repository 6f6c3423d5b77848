// The request operations as commands call them: with the command (whose input
// stream is read for the request file "-") and its options record, whose
// query arguments (QueryArgs) and path parameters are sent.
#pragma once

#include <string_view>

#include "cli/command.h"
#include "client/operations.h"
#include "cmd/common/options.h"

namespace zelvan::cmd::common {

using client::Response;

// The operations' view of a command and its options record.
client::RequestOptions RequestFor(cli::Command& cmd, CmdOptions& options);

Result<Response> Get(cli::Command& cmd, std::string_view url, CmdOptions& options);
Result<Response> Post(cli::Command& cmd, std::string_view url, CmdOptions& options);
Result<Response> Put(cli::Command& cmd, std::string_view url, CmdOptions& options);
Result<Response> PostWithBody(cli::Command& cmd, std::string_view url, CmdOptions& options, const formats::Value& body);
Result<Response> PostWithBody(cli::Command& cmd, std::string_view url, CmdOptions& options, client::RawBody body);
Result<Response> UpdateKey(cli::Command& cmd, std::string_view url, std::string_view payloadKey,
                           IRenameOptions& options);
Result<Response> DeleteResource(cli::Command& cmd, std::string_view url, std::string_view resourceName,
                                CmdOptions& options);

}  // namespace zelvan::cmd::common

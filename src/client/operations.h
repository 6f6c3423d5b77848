// The request operations every resource command uses, and the pipeline that
// turns a request file into a JSON body. Each operation builds a fresh client
// from the active profile and sends one request.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "cli/command.h"
#include "client/client.h"
#include "cmd/common/options.h"
#include "formats/value.h"

namespace zelvan::client {

// GET url, with the options' path parameters and query arguments.
Result<Response> Get(cli::Command& cmd, std::string_view url, cmd::common::CmdOptions& options);
// POST/PUT url with the options' request file, templated and converted to JSON.
Result<Response> Post(cli::Command& cmd, std::string_view url, cmd::common::CmdOptions& options);
Result<Response> Put(cli::Command& cmd, std::string_view url, cmd::common::CmdOptions& options);
// POST url with `body` encoded as compact JSON.
Result<Response> PostWithBody(cli::Command& cmd, std::string_view url, cmd::common::CmdOptions& options,
                              const formats::Value& body);
// POST url/{oldKey} with {payloadKey: newKey}.
Result<Response> UpdateKey(cli::Command& cmd, std::string_view url, std::string_view payloadKey,
                           cmd::common::IRenameOptions& options);
// DELETE url/{key}, the key escaped as one path segment.
Result<Response> DeleteResource(cli::Command& cmd, std::string_view url, std::string_view resourceName,
                                cmd::common::CmdOptions& options);

struct ClientWithBody {
  ZelvanClient client;
  std::string body;
};

// Reads the options' request file ("-": the command's input), runs it through
// the template engine with EnvVar and ReadFile, and converts the YAML result
// to compact JSON. Every failure is returned before any request is sent.
Result<ClientWithBody> getClientWithBody(cli::Command& cmd, cmd::common::CmdOptions& options);

}  // namespace zelvan::client

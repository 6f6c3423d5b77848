/*
 * Adapts the client operations to commands: each wrapper builds the client's RequestOptions from
 * the command and its options record through RequestFor and forwards its call, so every request
 * carries the command's input stream, the request file path, the query arguments and the path
 * parameters.
 */
#include "cmd/common/request.h"

namespace zelvan::cmd::common {

// The record is read anew on each call, so a request sees the values its flags hold at that
// moment; in points at the command's own input stream, which is read for the request file "-".
client::RequestOptions RequestFor(cli::Command& cmd, CmdOptions& options) {
  return {
      .in = &cmd.in(), .filePath = options.FilePath(), .query = QueryArgs(options), .pathParams = options.PathParams()};
}

Result<Response> Get(cli::Command& cmd, std::string_view url, CmdOptions& options) {
  return client::Get(url, RequestFor(cmd, options));
}

Result<Response> Post(cli::Command& cmd, std::string_view url, CmdOptions& options) {
  return client::Post(url, RequestFor(cmd, options));
}

Result<Response> Put(cli::Command& cmd, std::string_view url, CmdOptions& options) {
  return client::Put(url, RequestFor(cmd, options));
}

Result<Response> PostWithBody(cli::Command& cmd, std::string_view url, CmdOptions& options,
                              const formats::Value& body) {
  return client::PostWithBody(url, RequestFor(cmd, options), body);
}

Result<Response> PostWithBody(cli::Command& cmd, std::string_view url, CmdOptions& options, client::RawBody body) {
  return client::PostWithBody(url, RequestFor(cmd, options), std::move(body));
}

Result<Response> UpdateKey(cli::Command& cmd, std::string_view url, std::string_view payloadKey,
                           IRenameOptions& options) {
  // The old and new keys come from the rename record itself, alongside the request options built
  // from it.
  return client::UpdateKey(url, payloadKey, options.OldKey(), options.NewKey(), RequestFor(cmd, options));
}

Result<Response> DeleteResource(cli::Command& cmd, std::string_view url, std::string_view resourceName,
                                CmdOptions& options) {
  return client::DeleteResource(url, resourceName, RequestFor(cmd, options));
}

}  // namespace zelvan::cmd::common

/*
 * Runs the shared command steps: each prints the progress line through the output handler, sends
 * one request built by RequestTo from the options record, then gives the answer body to the
 * handler. ZCHECK and ZTRY return at the first failure, so a failed progress line sends no request
 * and a failed request prints nothing more.
 */
#include "cmd/common/steps.h"

#include <utility>

#include "client/operations.h"

namespace zelvan::cmd::common {

Status saveFile(baseOptions& options, std::string_view progress, std::string_view url) {
  ZCHECK(options.OutputHandler->Prologue(progress));
  client::Request request = RequestTo(url, options);
  request.repeatable = true;  // the server saves by key: a repeated save changes nothing more
  ZTRY(client::Response resp, client::Post(options.deps(), std::move(request), options.FilePath()));
  return options.OutputHandler->String(resp.body, "Save successful.");
}

Status deleteKey(DeleteOptions& options, std::string_view progress, std::string_view url, std::string_view success) {
  ZCHECK(options.OutputHandler->Prologue(progress));
  ZTRY(client::Response resp, client::DeleteResource(options.deps(), RequestTo(url, options), options.Key));
  return options.OutputHandler->String(resp.body, success);
}

Status renameKey(RenameOptions& options, std::string_view progress, std::string_view url, std::string_view payloadKey) {
  ZCHECK(options.OutputHandler->Prologue(progress));
  ZTRY(client::Response resp,
       client::UpdateKey(options.deps(), RequestTo(url, options), payloadKey, options.OldKey(), options.NewKey()));
  return options.OutputHandler->String(resp.body, "Rename successful.");
}

Status listKeys(ListOptions& options, std::string_view progress, std::string_view url, Printer print) {
  ZCHECK(options.OutputHandler->Prologue(progress));
  ZTRY(client::Response resp, client::Get(options.deps(), RequestTo(url, options)));
  // print is a pointer to an OutputHandler member, called on the handler the record holds; the
  // body is moved in so the handler can release it once decoded.
  return (options.OutputHandler.get()->*print)(std::move(resp.body));
}

// Prints nothing: the entries go back to the caller, and a failed GET returns its error before
// read runs.
Result<Entries> fetchEntries(const client::Deps& deps, client::Request request, EntryReader read) {
  ZTRY(client::Response resp, client::Get(deps, std::move(request)));
  return read(std::move(resp.body));
}

}  // namespace zelvan::cmd::common

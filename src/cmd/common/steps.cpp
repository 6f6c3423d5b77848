#include "cmd/common/steps.h"

#include <utility>

#include "cmd/common/request.h"

namespace zelvan::cmd::common {

Status saveFile(cli::Command& cmd, baseOptions& options, std::string_view progress, std::string_view url) {
  ZCHECK(options.OutputHandler->Prologue(progress));
  ZTRY(Response resp, Post(cmd, url, options));
  return options.OutputHandler->String(resp.body, "Save successful.");
}

Status deleteKey(cli::Command& cmd, DeleteOptions& options, std::string_view progress, std::string_view url,
                 std::string_view success) {
  ZCHECK(options.OutputHandler->Prologue(progress));
  ZTRY(Response resp, DeleteResource(cmd, url, options.Key, options));
  return options.OutputHandler->String(resp.body, success);
}

Status renameKey(cli::Command& cmd, RenameOptions& options, std::string_view progress, std::string_view url,
                 std::string_view payloadKey) {
  ZCHECK(options.OutputHandler->Prologue(progress));
  ZTRY(Response resp, UpdateKey(cmd, url, payloadKey, options));
  return options.OutputHandler->String(resp.body, "Rename successful.");
}

Status listKeys(cli::Command& cmd, ListOptions& options, std::string_view progress, std::string_view url,
                Printer print) {
  ZCHECK(options.OutputHandler->Prologue(progress));
  ZTRY(Response resp, Get(cmd, url, options));
  return (options.OutputHandler.get()->*print)(std::move(resp.body));
}

}  // namespace zelvan::cmd::common

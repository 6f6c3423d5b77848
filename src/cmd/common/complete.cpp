#include "cmd/common/complete.h"

#include <utility>

#include "base/io.h"
#include "client/http.h"
#include "config/config.h"

namespace zelvan::cmd::common {

namespace {

// The request deadline, lifted again however the lister returns.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) {
    client::http::setRequestDeadline(std::chrono::steady_clock::now() + limit);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() { client::http::setRequestDeadline(std::nullopt); }
};

std::vector<std::string> serverNames(const NameLister& list, const LineFilter& keep, std::string_view typed) {
  if (config::Config.Host.empty() || config::Config.APIKey.empty()) return {};
  io::StringWriter out;
  io::StringWriter err;
  io::StringReader in;
  cli::Command quiet;
  quiet.setOut(&out);
  quiet.setErr(&err);
  quiet.setIn(&in);
  {
    Deadline deadline(kCompletionTimeLimit);
    if (!list(quiet, typed).ok()) return {};
  }
  std::vector<std::string> names;
  std::string text = out.str();
  size_t start = text.find('\n');  // after the progress line
  while (start != std::string::npos && start < text.size()) {
    size_t end = text.find('\n', start + 1);
    std::string_view line = std::string_view(text).substr(start + 1, end == std::string::npos ? end : end - start - 1);
    if (!line.empty() && (!keep || keep(line))) {
      if (line.back() == '\t') line.remove_suffix(1);  // no description
      names.emplace_back(line);
    }
    start = end;
  }
  return names;
}

}  // namespace

void CompleteFromServer(cli::Command& cmd, NameLister list, LineFilter keep) {
  cmd.argCompletionPositions = 1;
  cmd.argCompletion = [list = std::move(list), keep = std::move(keep)](cli::Command&, const cli::Args&,
                                                                       std::string_view typed) {
    return serverNames(list, keep, typed);
  };
}

}  // namespace zelvan::cmd::common

// `zelvan api`: one authenticated request to any endpoint of the server, with
// the method, headers, query arguments, path parameters and body chosen on
// the command line; the answer is printed as indented JSON, YAML or through
// an output template.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/io.h"
#include "base/result.h"
#include "cli/command.h"
#include "client/client.h"
#include "cmd/common/options.h"
#include "formats/value.h"

namespace zelvan::cmd::api {

// One argument: the endpoint. Of the options core only the output handler
// is used.
class ApiOptions : public common::APIOptions {
 public:
  std::string RequestMethod = "GET";
  bool RequestMethodPassed = false;
  std::string RequestInputFile;
  std::string RequestPath;
  std::vector<std::string> RequestHeaders;   // "key:value"
  std::vector<std::string> DataFields;       // --data-raw "key=value"
  std::vector<std::string> MagicDataFields;  // --data "key=value"
  std::string Body;
  std::vector<std::string> QueryArgs;   // "key=value"
  std::vector<std::string> PathParams;  // "key=value"
  std::string Jq;                       // --jq: a jq filter applied to the answer
  bool Paginate = false;                // --paginate: every page of an offset/limit list, merged
  bool Include = false;                 // --include: the status line and headers before the body

  void AddFlags(cli::Command& cmd) override;
  [[nodiscard]] cli::ArgsValidator ArgsCheck() const override { return cli::exactArgs(1); }
  void SetArgs(const cli::Args& args) override { RequestPath = args[0]; }
};

std::unique_ptr<cli::Command> CmdAPI(const common::DepsPtr& deps);

// The run handler: records how the command was called, refuses conflicting
// body sources and a --jq filter beside a template or YAML (or one that does
// not compile), selects JSON output when no format was chosen, then apiRun.
Status api(cli::Command& cmd, ApiOptions& opts);

// Builds the request from the options, sends it and prints the answer.
Status apiRun(cli::Command& cmd, ApiOptions& opts);

struct KeyVal {
  std::string key;
  std::string value;
};

// Splits an entry at the first `sep`: the key as written, the value after it
// (blanks around it removed when `trim`). Without `sep`: the error
// `field "<entry>" requires a value separated by an '<sep>' sign`.
Result<KeyVal> parseKeyValString(std::string_view entry, char sep, bool trim);

// parseKeyValString of each entry in order; a later key replaces an earlier one.
Result<std::map<std::string, std::string>> parseKeyValList(const std::vector<std::string>& entries, char sep,
                                                           bool trim);

// The fields of the body: --data-raw entries as strings, then --data entries
// typed by magicFieldValue (so a --data field replaces a --data-raw one).
Result<formats::Object> parseData(const ApiOptions& opts);

// The typed value of a --data entry, the first rule that applies deciding:
// a decimal integer within int64 (sign and leading zeros allowed), null,
// true or false, any complete JSON document (numbers as doubles), else the
// text as a string.
formats::Value magicFieldValue(std::string_view text);

// The headers to send: each entry split at ":" with its value trimmed, the
// name in canonical form ("content-type" -> "Content-Type"), a later entry
// replacing an earlier one of the same name. Refused: names that are not
// HTTP tokens, values holding control characters other than tab (a CR or LF
// would split the header), and the headers the transport writes itself
// (Host, Content-Length, Transfer-Encoding).
Result<std::vector<std::pair<std::string, std::string>>> parseHeaders(const std::vector<std::string>& entries);

// "content-type" -> "Content-Type": the first letter and each letter after
// "-" in upper case, the others in lower case.
std::string canonicalHeaderKey(std::string_view name);

// The request path for an endpoint on the server at `baseUrl`:
//  - a path gets a leading "/" when it lacks one;
//  - a whole URL is accepted only when it lies under `baseUrl` (same scheme,
//    host and port, and below its path), and becomes the path after it; a
//    URL of any other server is refused, so that the API key never goes
//    there;
//  - a "#" is refused (a fragment is never sent), and so are "." and ".."
//    segments, also when a path parameter fills a whole segment with one
//    (the transport would resolve them and reach another resource).
Result<std::string> endpointPath(std::string_view endpoint, std::string_view baseUrl,
                                 const std::map<std::string, std::string>& pathParams);

// The status line an answer is shown with: "HTTP/1.1 200 OK".
std::string statusLine(long status);

// Every page of an offset/limit list, the request sent again with "offset"
// moved on by the items received ("offset" and "limit" of the request's own
// query arguments, else 0 and kPageSize) until the answer's "count" is
// reached or a page comes back short or empty. A page is an object with one
// list member ("hits"); the result is the first page's object with that list
// holding the items of every page. An answer of any other form on the first
// page is the result as it is. `onPage` sees every answer as it arrives.
inline constexpr int64_t kPageSize = 100;
Result<std::string> paginate(const client::ZelvanClient& client, client::Request request,
                             const std::function<Status(const client::Response&)>& onPage);

// The content type of a body file, by the content-sniffing rules of HTTP:
// "text/html; charset=utf-8" for markup, "image/png" and the like for known
// signatures, "text/plain; charset=utf-8" for text without binary bytes
// (JSON among it), else "application/octet-stream".
std::string sniffContentType(std::string_view data);

}  // namespace zelvan::cmd::api

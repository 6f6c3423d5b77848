// `zelvan api --paginate` and `--include`: every page of an offset/limit
// list as one answer, and the status line and headers of an answer.
#include <charconv>
#include <optional>

#include "base/strings.h"
#include "client/retry.h"
#include "cmd/api/api.h"
#include "formats/json.h"

namespace zelvan::cmd::api {

namespace {

using formats::Array;
using formats::Value;

// A query argument of the request as a whole number, `fallback` when absent.
Result<int64_t> wholeArg(const client::Request& request, const std::string& name, int64_t fallback) {
  auto found = request.query.find(name);
  if (found == request.query.end()) return fallback;
  const std::string& text = found->second;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return Error::msg("--paginate: the query argument " + name + " must be a whole number, not " + quote(text));
  }
  return value;
}

// The name of the one list member of a page, if it is one.
std::optional<std::string> listMember(const Value& page) {
  if (!page.isObject()) return std::nullopt;
  std::optional<std::string> name;
  for (const formats::Member& member : page.asObject()) {
    if (!member.second.isArray()) continue;
    if (name) return std::nullopt;  // two lists: which one pages is not known
    name = member.first.str();
  }
  return name;
}

std::optional<int64_t> countOf(const Value& page) {
  const Value* count = page.asObject().find("count");
  if (count == nullptr) return std::nullopt;
  if (count->isInt()) return count->asInt();
  if (count->isUint()) return static_cast<int64_t>(std::min<uint64_t>(count->asUint(), INT64_MAX));
  return std::nullopt;
}

}  // namespace

std::string statusLine(long status) { return "HTTP/1.1 " + client::http::statusText(status); }

Result<std::string> paginate(const client::ZelvanClient& client, client::Request request,
                             const std::function<Status(const client::Response&)>& onPage) {
  ZTRY(int64_t offset, wholeArg(request, "offset", 0));
  ZTRY(const int64_t limit, wholeArg(request, "limit", kPageSize));
  if (limit <= 0) return Error::msg("--paginate: the query argument limit must be above 0");
  Value merged;
  std::string list;
  Array items;
  Value previous;  // the items of the last page
  for (bool first = true;; first = false) {
    request.query["offset"] = std::to_string(offset);
    request.query["limit"] = std::to_string(limit);
    ZTRY(client::Response response, client.execute(request));
    ZCHECK(onPage(response));
    Result<Value> parsed = formats::parseJson(response.body, formats::JsonNumbers::Exact);
    // Not a list of pages: the one answer, as it came.
    if (first && !parsed.ok()) return std::move(response.body);
    ZTRY(Value page, std::move(parsed));
    std::optional<std::string> member = listMember(page);
    if (first) {
      if (!member) return std::move(response.body);
      list = *member;
    } else if (member != list) {
      return Error::msg("--paginate: the answer at offset " + std::to_string(offset) + " holds no \"" + list +
                        "\" list");
    }
    Value& got = *page.asObject().find(list);
    const auto received = static_cast<int64_t>(got.asArray().size());
    // A server that does not follow the offset sends the same page again.
    if (!first && received > 0 && got == previous) {
      return Error::msg("--paginate: the answer at offset " + std::to_string(offset) +
                        " repeats the page before it; the endpoint does not page by offset");
    }
    for (const Value& item : got.asArray()) items.push_back(item);
    const std::optional<int64_t> count = countOf(page);
    previous = got;
    if (first) merged = std::move(page);
    if (received == 0) break;
    offset += received;
    if (count ? offset >= *count : received < limit) break;
  }
  merged.asObject().set(list, Value(std::move(items)));
  return formats::encodeJson(merged);
}

}  // namespace zelvan::cmd::api

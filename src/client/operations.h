// The request operations every command uses, and the pipeline that turns a
// request file into a JSON body. Each operation takes the request record the
// caller built (path relative to the base URL, query arguments), completes
// it, builds a fresh client from the bundle and sends that record.
//
//   Request request{.path = "/api/v2/purpose", .query = {{"wait", "true"}}};
//   ZTRY(Response resp, Post(deps, std::move(request), "purpose.yaml"));
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "client/client.h"
#include "client/deps.h"
#include "client/template_funcs.h"
#include "formats/value.h"

namespace zelvan::client {

// GET, as the request says.
Result<Response> Get(const Deps& deps, Request request);
// POST/PUT of the request file (`filePath`; "-" reads the bundle's standard
// input), templated and converted to JSON.
Result<Response> Post(const Deps& deps, Request request, std::string_view filePath);
Result<Response> Put(const Deps& deps, Request request, std::string_view filePath);
// POST with `body` encoded as compact JSON.
Result<Response> PostWithBody(const Deps& deps, Request request, const formats::Value& body);
// A body already encoded, sent byte for byte: JSON that keeps a record's
// members in their declared order, which a Value's sorted members cannot.
struct RawBody {
  std::string bytes;
};
Result<Response> PostWithBody(const Deps& deps, Request request, RawBody body);
// PUT path/{key} (the key escaped as one path segment) with the body as it is.
Result<Response> PutWithBody(const Deps& deps, Request request, std::string_view key, RawBody body);
// POST path/{oldKey} with {payloadKey: newKey}.
Result<Response> UpdateKey(const Deps& deps, Request request, std::string_view payloadKey, std::string_view oldKey,
                           std::string_view newKey);
// DELETE path/{key}, the key escaped as one path segment.
Result<Response> DeleteResource(const Deps& deps, Request request, std::string_view resourceName);

// Paging through a search endpoint that answers {"count": <all matches>,
// "hits": [<this page>]} and takes "offset" and "limit": GET the request with
// offset 0 and limit `pageSize`, then the next offsets, each advanced by the
// hits the page held (a server that gives fewer than asked is followed),
// until a page is empty or the offsets reach "count" (without a "count",
// until a page is empty or the same as the one before, which a server that
// ignores the offset gives). The request's own query arguments go with
// every page.
//
//   ZTRY(formats::Array all, GetAllPages(deps, Request{.path = "/sdd/classifier"}, 100));
inline constexpr size_t kDefaultPageSize = 100;
// Told of each page's decoded answer in order; its error ends the paging.
using PageSink = std::function<Status(formats::Value page)>;
Status ForEachPage(const Deps& deps, const Request& request, size_t pageSize, const PageSink& sink);
// The hits of every page, in order.
Result<formats::Array> GetAllPages(const Deps& deps, const Request& request, size_t pageSize = kDefaultPageSize);

struct ClientWithBody {
  ZelvanClient client;
  std::string body;
};

// The most a request file's template may produce.
inline constexpr size_t kTemplateOutputLimit = size_t{256} << 20;

// Reads the request file ("-": the bundle's standard input), runs it through
// the template engine with EnvVar and ReadFile, and converts the YAML result
// to compact JSON. Every failure is returned before any request is sent. The
// file, the files ReadFile reads and the template's output are capped
// (kRequestFileLimit, kReadFileLimit, kTemplateOutputLimit).
Result<ClientWithBody> getClientWithBody(const Deps& deps, std::string_view filePath);

// The same request file read up to the value its JSON is written from, for
// callers that compare files before sending any: encodeJson of the value is
// the body getClientWithBody gives, and it fails where that does. With
// `unset`, EnvVar of an unset variable gives what it returns instead.
Result<formats::Value> readRequestFile(const Deps& deps, std::string_view filePath, const UnsetVariable& unset = {});

}  // namespace zelvan::client

// The request operations every command uses, and the pipeline that turns a
// request file into a JSON body. Each operation builds a fresh client from the
// active profile and sends one request.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/result.h"
#include "client/client.h"
#include "formats/value.h"

namespace zelvan::client {

// What an operation needs of a command: where "-" reads from, the request
// file, the query arguments and the path parameters.
struct RequestOptions {
  io::Reader* in = nullptr;  // read for the request file "-"; null: standard input
  std::string filePath{};
  std::map<std::string, std::string> query{};
  std::map<std::string, std::string> pathParams{};
};

// GET url, with the path parameters and query arguments.
Result<Response> Get(std::string_view url, const RequestOptions& options);
// POST/PUT url with the request file, templated and converted to JSON.
Result<Response> Post(std::string_view url, const RequestOptions& options);
Result<Response> Put(std::string_view url, const RequestOptions& options);
// POST url with `body` encoded as compact JSON.
Result<Response> PostWithBody(std::string_view url, const RequestOptions& options, const formats::Value& body);
// A body already encoded, sent byte for byte: JSON that keeps a record's
// members in their declared order, which a Value's sorted members cannot.
struct RawBody {
  std::string bytes;
};
Result<Response> PostWithBody(std::string_view url, const RequestOptions& options, RawBody body);
// POST url/{oldKey} with {payloadKey: newKey}.
Result<Response> UpdateKey(std::string_view url, std::string_view payloadKey, std::string_view oldKey,
                           std::string_view newKey, const RequestOptions& options);
// DELETE url/{key}, the key escaped as one path segment.
Result<Response> DeleteResource(std::string_view url, std::string_view resourceName, const RequestOptions& options);

struct ClientWithBody {
  ZelvanClient client;
  std::string body;
};

// The most a request file's template may produce.
inline constexpr size_t kTemplateOutputLimit = size_t{256} << 20;

// Reads the request file ("-": options.in), runs it through the template
// engine with EnvVar and ReadFile, and converts the YAML result to compact
// JSON. Every failure is returned before any request is sent. The file, the
// files ReadFile reads and the template's output are capped
// (kRequestFileLimit, kReadFileLimit, kTemplateOutputLimit).
Result<ClientWithBody> getClientWithBody(const RequestOptions& options);

}  // namespace zelvan::client

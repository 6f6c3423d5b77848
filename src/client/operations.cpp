#include "client/operations.h"

#include <optional>

#include "base/strings.h"
#include "client/template_funcs.h"
#include "formats/json.h"
#include "formats/template.h"
#include "formats/yaml.h"
#include "formats/yaml_fast.h"
#include "fs/fs.h"

namespace zelvan::client {

namespace {

constexpr const char* kJson = "application/json";

// A YAML error of a request file, with the file named in front
// ("policy.yaml: yaml: line 4: ..."), so that a log of many files shows which.
class RequestFileError : public ErrorInfo {
 public:
  RequestFileError(std::string file, Error cause) : file_(std::move(file)), cause_(std::move(cause)) {}
  [[nodiscard]] std::string message() const override { return file_ + ": " + cause_.message(); }
  [[nodiscard]] const Error* unwrap() const override { return &cause_; }

 private:
  std::string file_;
  Error cause_;
};

// The YAML reader's own errors ("yaml: line 4: ...") name the file; the
// conversion's other errors keep their texts as they are.
Error requestFileError(Error error, const std::string& path) {
  if (!startsWith(error.message(), "yaml: ")) return error;
  return Error::make<RequestFileError>(path == "-" ? "standard input" : path, std::move(error));
}

Result<std::string> convertRequestFile(std::string&& rendered, const std::string& path) {
  Result<std::string> json = formats::yamlToJson(std::move(rendered));
  if (json.ok()) return json;
  return requestFileError(json.error(), path);
}

// The file read and its template executed: the YAML text it stands for.
// Each stage's input is released as soon as the next stage has it, so a
// large request file is held in memory only a few times over.
Result<std::string> renderRequestFile(const Deps& deps, ZelvanClient& client, const std::string& path,
                                      const UnsetVariable& unset = {}) {
  ZTRY(std::string text, client.ReadFile(path));
  formats::FuncMap funcs = GetFuncMap(deps.fs, unset);
  std::string name = path == "-" ? "-" : fs::baseName(path);
  ZTRY(formats::Template tmpl, formats::Template::parse(name, text, funcs));
  std::string().swap(text);
  return tmpl.execute(formats::Value(std::string()), kTemplateOutputLimit);
}

Result<Response> sendFile(const char* method, const Deps& deps, Request request, std::string_view filePath) {
  ZTRY(ClientWithBody prepared, getClientWithBody(deps, filePath));
  request.method = method;
  request.headers = {{"Content-Type", kJson}};
  request.body = std::move(prepared.body);
  return prepared.client.execute(std::move(request));
}

}  // namespace

Result<Response> Get(const Deps& deps, Request request) {
  request.method = "GET";
  return CreateClient(deps).execute(std::move(request));
}

Result<Response> Post(const Deps& deps, Request request, std::string_view filePath) {
  return sendFile("POST", deps, std::move(request), filePath);
}

Result<Response> Put(const Deps& deps, Request request, std::string_view filePath) {
  return sendFile("PUT", deps, std::move(request), filePath);
}

Result<Response> PostWithBody(const Deps& deps, Request request, const formats::Value& body) {
  ZTRY(std::string json, formats::encodeJson(body));
  return PostWithBody(deps, std::move(request), RawBody{std::move(json)});
}

Result<Response> PostWithBody(const Deps& deps, Request request, RawBody body) {
  request.method = "POST";
  request.headers = {{"Content-Type", kJson}};
  request.body = std::move(body.bytes);
  return CreateClient(deps).execute(std::move(request));
}

Result<Response> PutWithBody(const Deps& deps, Request request, std::string_view key, RawBody body) {
  request.method = "PUT";
  request.path += "/{key}";
  request.pathParams = {{"key", std::string(key)}};
  request.headers = {{"Content-Type", kJson}};
  request.body = std::move(body.bytes);
  return CreateClient(deps).execute(std::move(request));
}

Status ForEachPage(const Deps& deps, const Request& request, size_t pageSize, const PageSink& sink) {
  if (pageSize == 0) return Error::msg("a page must hold at least one item");
  uint64_t offset = 0;
  std::string previous;  // the last page's text, without a count
  while (true) {
    Request page = request;
    page.query["offset"] = std::to_string(offset);
    page.query["limit"] = std::to_string(pageSize);
    ZTRY(Response answer, Get(deps, std::move(page)));
    std::string text = answer.body;
    ZTRY(formats::Value decoded, formats::parseJsonReleasing(answer.body, formats::JsonNumbers::Exact));
    const formats::Value* hits = decoded.isObject() ? decoded.asObject().find("hits") : nullptr;
    if (hits == nullptr || !hits->isArray()) {
      return Error::msg("the answer to " + request.path + " holds no \"hits\" list");
    }
    const size_t held = hits->asArray().size();
    const formats::Value* count = decoded.asObject().find("count");
    std::optional<double> total;
    if (count != nullptr && count->isNumber()) total = count->toDouble();
    if (held == 0) return sink(std::move(decoded));
    // Without a count, a page the same as the one before is a server that
    // does not page: what it holds was taken already.
    if (!total && text == previous) return Ok();
    ZCHECK(sink(std::move(decoded)));
    offset += held;
    if (total && static_cast<double>(offset) >= *total) return Ok();
    if (!total) previous = std::move(text);
  }
}

Result<formats::Array> GetAllPages(const Deps& deps, const Request& request, size_t pageSize) {
  formats::Array all;
  ZCHECK(ForEachPage(deps, request, pageSize, [&all](formats::Value page) -> Status {
    for (formats::Value& hit : page.asObject().find("hits")->asArray()) all.push_back(std::move(hit));
    return Ok();
  }));
  return all;
}

Result<Response> UpdateKey(const Deps& deps, Request request, std::string_view payloadKey, std::string_view oldKey,
                           std::string_view newKey) {
  formats::Object payload;
  payload.set(std::string(payloadKey), formats::Value(std::string(newKey)));
  ZTRY(std::string json, formats::encodeJson(formats::Value(std::move(payload))));
  request.method = "POST";
  request.path += "/{oldKey}";
  request.pathParams = {{"oldKey", std::string(oldKey)}};
  // The content type follows from the body, so no Accept header is added.
  request.bodyContentType = kJson;
  request.body = std::move(json);
  return CreateClient(deps).execute(std::move(request));
}

Result<Response> DeleteResource(const Deps& deps, Request request, std::string_view resourceName) {
  request.method = "DELETE";
  request.path += "/{key}";
  request.pathParams = {{"key", std::string(resourceName)}};
  return CreateClient(deps).execute(std::move(request));
}

Result<ClientWithBody> getClientWithBody(const Deps& deps, std::string_view filePath) {
  ZelvanClient client = CreateClient(deps);
  const std::string path(filePath);
  ZTRY(std::string rendered, renderRequestFile(deps, client, path));
  ZTRY(std::string json, convertRequestFile(std::move(rendered), path));
  return ClientWithBody{std::move(client), std::move(json)};
}

Result<formats::Value> readRequestFile(const Deps& deps, std::string_view filePath, const UnsetVariable& unset) {
  ZelvanClient client = CreateClient(deps);
  const std::string path(filePath);
  ZTRY(std::string rendered, renderRequestFile(deps, client, path, unset));
  // Files as clone writes them take the fast reader; the rest the full one.
  Result<formats::Value> value = formats::parseYamlFast(rendered);
  std::string().swap(rendered);
  if (!value.ok()) return requestFileError(value.error(), path);
  ZCHECK(formats::jsonEncodable(*value));
  return value;
}

}  // namespace zelvan::client

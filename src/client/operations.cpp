#include "client/operations.h"

#include "client/template_funcs.h"
#include "formats/json.h"
#include "formats/template.h"
#include "formats/yaml.h"
#include "fs/fs.h"

namespace zelvan::client {

namespace {

constexpr const char* kJson = "application/json";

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
  // Each stage's input is released as soon as the next stage has it, so a
  // large request file is held in memory only a few times over.
  std::string rendered;
  {
    ZTRY(std::string text, client.ReadFile(path));
    formats::FuncMap funcs = GetFuncMap(deps.fs ? deps.fs : fs::osFileSystem());
    std::string name = path == "-" ? "-" : fs::baseName(path);
    ZTRY(formats::Template tmpl, formats::Template::parse(name, text, funcs));
    std::string().swap(text);
    ZTRY(rendered, tmpl.execute(formats::Value(std::string()), kTemplateOutputLimit));
  }
  ZTRY(std::string json, formats::yamlToJson(std::move(rendered)));
  return ClientWithBody{std::move(client), std::move(json)};
}

}  // namespace zelvan::client

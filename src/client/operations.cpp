#include "client/operations.h"

#include "base/strings.h"
#include "client/template_funcs.h"
#include "config/config.h"
#include "formats/json.h"
#include "formats/template.h"
#include "formats/yaml.h"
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

// The YAML reader's own errors ("yaml: line 4: ..."); the conversion's other
// errors keep their texts as they are.
Result<std::string> convertRequestFile(std::string&& rendered, const std::string& path) {
  Result<std::string> json = formats::yamlToJson(std::move(rendered));
  if (json.ok() || !startsWith(json.error().message(), "yaml: ")) return json;
  return Error::make<RequestFileError>(path == "-" ? "standard input" : path, json.error());
}

ZelvanClient clientFor(const RequestOptions& options) {
  return CreateClient(options.in != nullptr ? *options.in : io::stdinReader());
}

Request requestFor(const char* method, std::string_view url, const RequestOptions& options) {
  Request request;
  request.method = method;
  request.path = std::string(url);
  request.query = options.query;
  request.pathParams = options.pathParams;
  return request;
}

Result<Response> sendFile(const char* method, std::string_view url, const RequestOptions& options) {
  ZTRY(ClientWithBody prepared, getClientWithBody(options));
  Request request = requestFor(method, url, options);
  request.pathParams.clear();
  request.headers = {{"Content-Type", kJson}};
  request.body = std::move(prepared.body);
  return prepared.client.execute(request);
}

}  // namespace

Result<Response> Get(std::string_view url, const RequestOptions& options) {
  return clientFor(options).execute(requestFor("GET", url, options));
}

Result<Response> Post(std::string_view url, const RequestOptions& options) { return sendFile("POST", url, options); }

Result<Response> Put(std::string_view url, const RequestOptions& options) { return sendFile("PUT", url, options); }

Result<Response> PostWithBody(std::string_view url, const RequestOptions& options, const formats::Value& body) {
  ZTRY(std::string json, formats::encodeJson(body));
  return PostWithBody(url, options, RawBody{std::move(json)});
}

Result<Response> PostWithBody(std::string_view url, const RequestOptions& options, RawBody body) {
  Request request = requestFor("POST", url, options);
  request.pathParams.clear();
  request.headers = {{"Content-Type", kJson}};
  request.body = std::move(body.bytes);
  return clientFor(options).execute(request);
}

Result<Response> UpdateKey(std::string_view url, std::string_view payloadKey, std::string_view oldKey,
                           std::string_view newKey, const RequestOptions& options) {
  formats::Object payload;
  payload.set(std::string(payloadKey), formats::Value(std::string(newKey)));
  ZTRY(std::string json, formats::encodeJson(formats::Value(std::move(payload))));
  Request request = requestFor("POST", std::string(url) + "/{oldKey}", options);
  request.pathParams = {{"oldKey", std::string(oldKey)}};
  // The content type follows from the body, so no Accept header is added.
  request.bodyContentType = kJson;
  request.body = std::move(json);
  return clientFor(options).execute(request);
}

Result<Response> DeleteResource(std::string_view url, std::string_view resourceName, const RequestOptions& options) {
  Request request = requestFor("DELETE", std::string(url) + "/{key}", options);
  request.pathParams = {{"key", std::string(resourceName)}};
  return clientFor(options).execute(request);
}

Result<ClientWithBody> getClientWithBody(const RequestOptions& options) {
  ZelvanClient client = clientFor(options);
  const std::string& path = options.filePath;
  // Each stage's input is released as soon as the next stage has it, so a
  // large request file is held in memory only a few times over.
  std::string rendered;
  {
    ZTRY(std::string text, client.ReadFile(path));
    formats::FuncMap funcs = GetFuncMap(config::State.Fs);
    std::string name = path == "-" ? "-" : fs::baseName(path);
    ZTRY(formats::Template tmpl, formats::Template::parse(name, text, funcs));
    std::string().swap(text);
    ZTRY(rendered, tmpl.execute(formats::Value(std::string()), kTemplateOutputLimit));
  }
  ZTRY(std::string json, convertRequestFile(std::move(rendered), path));
  return ClientWithBody{std::move(client), std::move(json)};
}

}  // namespace zelvan::client

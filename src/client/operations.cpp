#include "client/operations.h"

#include "cmd/common/template_funcs.h"
#include "config/config.h"
#include "formats/json.h"
#include "formats/template.h"
#include "formats/yaml.h"
#include "fs/fs.h"

namespace zelvan::client {

using cmd::common::CmdOptions;
using cmd::common::QueryArgs;

namespace {

constexpr const char* kJson = "application/json";

Result<Response> sendFile(cli::Command& cmd, const char* method, std::string_view url, CmdOptions& options) {
  ZTRY(ClientWithBody prepared, getClientWithBody(cmd, options));
  Request request;
  request.method = method;
  request.path = std::string(url);
  request.query = QueryArgs(options);
  request.headers = {{"Content-Type", kJson}};
  request.body = std::move(prepared.body);
  return prepared.client.execute(request);
}

}  // namespace

Result<Response> Get(cli::Command& cmd, std::string_view url, CmdOptions& options) {
  ZelvanClient client = CreateClient(cmd.in());
  Request request;
  request.path = std::string(url);
  request.query = QueryArgs(options);
  request.pathParams = options.PathParams();
  return client.execute(request);
}

Result<Response> Post(cli::Command& cmd, std::string_view url, CmdOptions& options) {
  return sendFile(cmd, "POST", url, options);
}

Result<Response> Put(cli::Command& cmd, std::string_view url, CmdOptions& options) {
  return sendFile(cmd, "PUT", url, options);
}

Result<Response> PostWithBody(cli::Command& cmd, std::string_view url, CmdOptions& options,
                              const formats::Value& body) {
  ZelvanClient client = CreateClient(cmd.in());
  ZTRY(std::string json, formats::encodeJson(body));
  Request request;
  request.method = "POST";
  request.path = std::string(url);
  request.query = QueryArgs(options);
  request.headers = {{"Content-Type", kJson}};
  request.body = std::move(json);
  return client.execute(request);
}

Result<Response> UpdateKey(cli::Command& cmd, std::string_view url, std::string_view payloadKey,
                           cmd::common::IRenameOptions& options) {
  ZelvanClient client = CreateClient(cmd.in());
  formats::Object payload;
  payload.set(std::string(payloadKey), formats::Value(options.NewKey()));
  ZTRY(std::string json, formats::encodeJson(formats::Value(std::move(payload))));
  Request request;
  request.method = "POST";
  request.path = std::string(url) + "/{oldKey}";
  request.pathParams = {{"oldKey", options.OldKey()}};
  request.query = QueryArgs(options);
  // The content type follows from the body, so no Accept header is added.
  request.bodyContentType = kJson;
  request.body = std::move(json);
  return client.execute(request);
}

Result<Response> DeleteResource(cli::Command& cmd, std::string_view url, std::string_view resourceName,
                                CmdOptions& options) {
  ZelvanClient client = CreateClient(cmd.in());
  Request request;
  request.method = "DELETE";
  request.path = std::string(url) + "/{key}";
  request.pathParams = {{"key", std::string(resourceName)}};
  request.query = QueryArgs(options);
  return client.execute(request);
}

Result<ClientWithBody> getClientWithBody(cli::Command& cmd, CmdOptions& options) {
  ZelvanClient client = CreateClient(cmd.in());
  const std::string& path = options.FilePath();
  // Each stage's input is released as soon as the next stage has it, so a
  // large request file is held in memory only a few times over.
  std::string rendered;
  {
    ZTRY(std::string text, client.ReadFile(path));
    formats::FuncMap funcs = cmd::common::GetFuncMap(config::State.Fs);
    std::string name = path == "-" ? "-" : fs::baseName(path);
    ZTRY(formats::Template tmpl, formats::Template::parse(name, text, funcs));
    std::string().swap(text);
    ZTRY(rendered, tmpl.execute(formats::Value(std::string())));
  }
  ZTRY(std::string json, formats::yamlToJson(std::move(rendered)));
  return ClientWithBody{std::move(client), std::move(json)};
}

}  // namespace zelvan::client

#include "client/client.h"

#include "base/strings.h"
#include "client/pem.h"
#include "client/template_funcs.h"
#include "client/url.h"
#include "config/config.h"
#include "formats/json.h"

namespace zelvan::client {

namespace {

fs::FileSystem& fileSystem() {
  if (config::State.Fs) return *config::State.Fs;
  static const std::shared_ptr<fs::FileSystem> os = fs::osFileSystem();
  return *os;
}

http::TlsConfig tlsFromProfile(const config::ZelvanConfig& profile) {
  http::TlsConfig tls;
  if (profile.IgnoreTls) {
    tls.trust = http::TlsTrust::Ignore;
  } else if (!trimSpace(profile.ExternalTls).empty()) {
    tls.trust = http::TlsTrust::Roots;
    // The path exactly as stored; a device or a FIFO is neither read nor waited for.
    auto pem = fileSystem().readRegularFile(profile.ExternalTls, kExternalTlsLimit);
    tls.roots = std::make_shared<const std::vector<std::string>>(pem.ok() ? certificateBlocks(*pem)
                                                                          : std::vector<std::string>());
  }
  return tls;
}

void setHeader(http::Headers& headers, std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& kv) { return toLower(kv.first) == toLower(name); });
  headers.emplace_back(std::string(name), std::move(value));
}

// Members are matched by exact name first, then without regard to case, as
// lenient JSON decoders into records do.
const formats::Value* memberFold(const formats::Object& object, std::string_view key) {
  if (const formats::Value* v = object.find(key)) return v;
  for (const auto& [name, value] : object) {
    if (toLower(name) == toLower(key)) return &value;
  }
  return nullptr;
}

Result<ZelvanError> decodeErrorRecord(std::string_view body) {
  ZTRY(formats::Value doc, formats::parseJson(body, formats::JsonNumbers::Exact));
  ZCHECK(formats::expectObject(doc, "ZelvanError"));
  ZelvanError record;
  if (!doc.isObject()) return record;  // null: nothing to fill
  formats::Object fields;
  for (std::string_view key : {"statusCode", "error", "message"}) {
    if (const formats::Value* v = memberFold(doc.asObject(), key)) fields.set(std::string(key), *v);
  }
  const formats::Value object(std::move(fields));
  ZCHECK(formats::readField(object, "ZelvanError", "statusCode", record.StatusCode));
  ZCHECK(formats::readField(object, "ZelvanError", "error", record.ResponseError));
  ZCHECK(formats::readField(object, "ZelvanError", "message", record.Message));
  return record;
}

}  // namespace

std::string Response::header(std::string_view name) const {
  const std::string* v = http::findHeader(headers, name);
  return v != nullptr ? *v : std::string();
}

ZelvanClient::ZelvanClient(io::Reader& stdIn, std::string baseUrl, std::string apiKey, http::TlsConfig tls)
    : stdIn_(&stdIn), baseUrl_(std::move(baseUrl)), apiKey_(std::move(apiKey)), tls_(std::move(tls)) {}

ZelvanClient CreateClient(io::Reader& stdIn) {
  const config::ZelvanConfig profile = config::Config;
  return ZelvanClient(stdIn, baseUrlFromHost(profile.Host), profile.APIKey, tlsFromProfile(profile));
}

std::string ZelvanClient::url(const Request& request) const {
  return composeUrl(baseUrl_, request.path, request.pathParams, request.query);
}

Result<Response> ZelvanClient::execute(const Request& request) const {
  http::Exchange ex;
  ex.method = request.method;
  ex.url = url(request);
  ex.headers = request.headers;
  if (request.body) ex.body = *request.body;
  ex.tls = tls_;

  if (!trimSpace(apiKey_).empty()) setHeader(ex.headers, "Authorization", "Bearer " + apiKey_);
  if (http::findHeader(ex.headers, "User-Agent") == nullptr) ex.headers.emplace_back("User-Agent", kUserAgent);
  if (const std::string* ct = http::findHeader(ex.headers, "Content-Type")) {
    if (http::findHeader(ex.headers, "Accept") == nullptr && (isJsonContentType(*ct) || isXmlContentType(*ct))) {
      ex.headers.emplace_back("Accept", *ct);
    }
  } else if (request.body && !request.bodyContentType.empty()) {
    ex.headers.emplace_back("Content-Type", request.bodyContentType);
  }

  ZTRY(http::Reply reply, http::send(ex));
  Response response{reply.status, std::move(reply.headers), std::move(reply.body)};
  ZCHECK(checkResponse(response, ex.url));
  return response;
}

Status checkResponse(const Response& response, std::string_view url) {
  std::optional<ZelvanError> record;
  if (response.status != 204 && response.status > 399 && isJsonContentType(response.header("Content-Type"))) {
    ZTRY(record, decodeErrorRecord(response.body));
  }
  if (response.status < 400) return Ok();
  if (record && record->StatusCode >= 400) {
    if (record->StatusCode == 401) record->Message += kInvalidKeyHint;
    return Error::make<ZelvanError>(std::move(*record));
  }
  return Error::msg("Unknown error occurred making request to " + std::string(url));
}

Result<std::string> ZelvanClient::ReadFile(std::string_view path) const {
  if (path != "-") return readRequestFile(fileSystem(), path, kRequestFileLimit);
  ZTRY(std::string text, stdIn_->readUpTo(kRequestFileLimit + 1));
  if (text.size() > kRequestFileLimit) return Error::make<fs::FileTooLargeError>("standard input", kRequestFileLimit);
  return text;
}

}  // namespace zelvan::client

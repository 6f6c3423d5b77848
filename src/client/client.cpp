/*
 * Builds the client from a profile and the process environment, sends requests through the shared
 * transport and turns error answers into errors. execute hands off to send, which fills in the
 * Authorization, User-Agent, Accept and Content-Type headers and applies the limits. send then
 * calls the transport and passes the reply to checkResponse. Any error on that path is rewritten
 * by maskedError so the API key and the URL password read "***". The limits are parsed once at
 * construction, but a parse failure is reported only when a request is sent.
 */
#include "client/client.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "base/strings.h"
#include "client/pem.h"
#include "client/retry.h"
#include "client/template_funcs.h"
#include "client/trace.h"
#include "client/url.h"
#include "formats/json.h"
#include "formats/json_typed.h"
#include "formats/secrets.h"

namespace zelvan::client {

namespace {

// ignore_tls wins over external_tls, and a blank external_tls keeps the default trust. A file that
// cannot be read still selects Roots, but with an empty list, so requests fail verification
// instead of falling back to the system roots.
http::TlsConfig tlsFromProfile(fs::FileSystem& files, const config::ZelvanConfig& profile) {
  http::TlsConfig tls;
  if (profile.IgnoreTls) {
    tls.trust = http::TlsTrust::Ignore;
  } else if (!trimSpace(profile.ExternalTls).empty()) {
    tls.trust = http::TlsTrust::Roots;
    // The path exactly as stored; a device or a FIFO is neither read nor waited for.
    auto pem = files.readRegularFile(profile.ExternalTls, kExternalTlsLimit);
    tls.roots = std::make_shared<const std::vector<std::string>>(pem.ok() ? certificateBlocks(*pem)
                                                                          : std::vector<std::string>());
  }
  return tls;
}

void setHeader(http::Headers& headers, std::string_view name, std::string value) {
  // Every existing header of that name, in any case, is dropped before one is added, so a caller's
  // own Authorization is replaced and never duplicated.
  std::erase_if(headers, [&](const auto& kv) { return toLower(kv.first) == toLower(name); });
  headers.emplace_back(std::string(name), std::move(value));
}

// Members are matched by exact name first, then without regard to case, as
// lenient JSON decoders into records do.
const formats::Value* memberFold(const formats::Object& object, std::string_view key) {
  // When several members differ only by case, the first in the object's order wins the folded
  // match.
  if (const formats::Value* v = object.find(key)) return v;
  for (const auto& [name, value] : object) {
    if (toLower(name) == toLower(key)) return &value;
  }
  return nullptr;
}

Result<ZelvanError> decodeErrorRecord(std::string_view body) {
  // A body that is not valid JSON fails here, and that error becomes the request's error; only an
  // object or null passes expectObject.
  ZTRY(formats::Value doc, formats::parseJson(body, formats::JsonNumbers::Exact));
  ZCHECK(formats::expectObject(doc, "ZelvanError"));
  ZelvanError record;
  if (!doc.isObject()) return record;  // null: nothing to fill
  formats::Object fields;
  // Only the three known members are copied, under their canonical names, so readField finds them
  // whatever case the server used; other members are ignored.
  for (std::string_view key : {"statusCode", "error", "message"}) {
    if (const formats::Value* v = memberFold(doc.asObject(), key)) fields.set(std::string(key), *v);
  }
  const formats::Value object(std::move(fields));
  ZCHECK(formats::readField(object, "ZelvanError", "statusCode", record.StatusCode));
  ZCHECK(formats::readField(object, "ZelvanError", "error", record.ResponseError));
  ZCHECK(formats::readField(object, "ZelvanError", "message", record.Message));
  return record;
}

// An error whose text is another's with the secrets masked; the other stays
// reachable through find<T>().
class MaskedError : public ErrorInfo {
 public:
  MaskedError(Error inner, std::string text) : inner_(std::move(inner)), text_(std::move(text)) {}
  [[nodiscard]] std::string message() const override { return text_; }
  // unwrap exposes the original error, so find<T>() on the masked one still reaches its types.
  [[nodiscard]] const Error* unwrap() const override { return &inner_; }

 private:
  Error inner_;
  std::string text_;
};

// `error` as it may be printed: the secrets in any form the trace masks, and
// the password of any URL, replaced by "***". The server's error record stays
// a record (only its message is masked); an error without a secret is
// returned as it is.
Error maskedError(const Error& error, const std::vector<std::string>& secrets) {
  // A ZelvanError is rebuilt with only its message masked, keeping status and error; when masking
  // changes nothing, the original error is returned untouched.
  if (const auto* record = error.as<ZelvanError>()) {
    std::string message = http::maskSecrets(record->Message, secrets);
    if (message == record->Message) return error;
    return Error::make<ZelvanError>(record->StatusCode, record->ResponseError, std::move(message));
  }
  const std::string text = error.message();
  std::string shown = http::maskSecrets(text, secrets);
  if (shown == text) return error;
  return Error::make<MaskedError>(error, std::move(shown));
}

}  // namespace

std::string Response::header(std::string_view name) const {
  const std::string* v = http::findHeader(headers, name);
  return v != nullptr ? *v : std::string();
}

// limits_ holds either the injected limits or the result of reading the environment; a parse error
// is kept and returned by every send.
ZelvanClient::ZelvanClient(const Deps& deps, std::string baseUrl, std::string apiKey, http::TlsConfig tls)
    : stdIn_(deps.in),
      fs_(deps.fs),
      transport_(deps.transport),
      baseUrl_(std::move(baseUrl)),
      apiKey_(std::move(apiKey)),
      tls_(std::move(tls)),
      limits_(deps.limits ? Result<RequestLimits>(*deps.limits) : limitsFromEnvironment(deps.env)) {}

// Without an environment lookup the defaults stand, and an empty variable counts as unset.
Result<RequestLimits> limitsFromEnvironment(const EnvLookup& env) {
  RequestLimits limits;
  if (!env) return limits;
  if (std::optional<std::string> timeout = env("ZELVAN_TIMEOUT"); timeout && !timeout->empty()) {
    Result<std::chrono::milliseconds> parsed = http::parseDuration(*timeout);
    if (!parsed.ok()) return Error::msg("ZELVAN_TIMEOUT: " + parsed.error().message());
    limits.timeout = *parsed;
  }
  if (std::optional<std::string> retries = env("ZELVAN_RETRIES"); retries && !retries->empty()) {
    int n = -1;
    const std::string& v = *retries;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // The whole text must parse and lie in 0 to 100: "3" passes, while "+3", "3s" and "101" fail;
    // from_chars accepts a leading '-', so "-1" parses and is then rejected by n < 0.
    if (ec != std::errc() || end != v.data() + v.size() || n < 0 || n > 100) {
      return Error::msg("ZELVAN_RETRIES: invalid value " + quote(v) + ": expected a whole number from 0 to 100");
    }
    limits.retries = n;
  }
  return limits;
}

ZelvanClient CreateClient(const Deps& deps) {
  const config::ZelvanConfig& profile = deps.profile;
  // A bad external_tls file or environment surfaces only when a request is sent.
  return ZelvanClient(deps, baseUrlFromHost(profile.Host), profile.APIKey, tlsFromProfile(*deps.fs, profile));
}

namespace {

// The process environment, read at each lookup.
std::optional<std::string> processVariable(std::string_view name) {
  // getenv runs on each lookup, so later changes to the environment are seen.
  const char* value = std::getenv(std::string(name).c_str());  // NOLINT(concurrency-mt-unsafe)
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

Deps processDeps() {
  const std::optional<std::string> noColor = processVariable("NO_COLOR");
  // terminal records whether descriptors 0, 1 and 2 are terminals; color is off when NO_COLOR
  // holds any non-empty value.
  return Deps{.out = &io::stdoutWriter(),
              .err = &io::stderrWriter(),
              .in = &io::stdinReader(),
              .fs = fs::osFileSystem(),
              .profile = {},
              .transport = http::curlTransport(),
              .prompter = {},
              .terminal = {.in = ::isatty(0) == 1,
                           .out = ::isatty(1) == 1,
                           .err = ::isatty(2) == 1,
                           .noColor = noColor && !noColor->empty()},
              .env = processVariable};
}

// The function-local static is initialized once, on the first call, even when several threads call
// at once; every later call returns the same pointer.
std::shared_ptr<http::Transport> http::curlTransport() {
  // One for the process: its connections are pooled per thread, whichever
  // transport object sends.
  static const std::shared_ptr<Transport> transport = curlTransport(processVariable);
  return transport;
}

std::string ZelvanClient::url(const Request& request) const {
  return composeUrl(baseUrl_, request.path, request.pathParams, request.query);
}

Result<Response> ZelvanClient::execute(Request request) const {
  Result<Response> response = send(std::move(request));
  if (response.ok()) return response;
  // The key is trimmed so that whitespace around the stored key does not stop it from being found
  // in the error text.
  std::vector<std::string> secrets{std::string(trimSpace(apiKey_))};
  if (std::string password = formats::urlPassword(baseUrl_); !password.empty()) secrets.push_back(std::move(password));
  return maskedError(response.error(), secrets);
}

Result<Response> ZelvanClient::send(Request request) const {
  const std::string target = url(request);
  http::Headers& headers = request.headers;

  // A blank key sends no Authorization header; a key with content is sent as stored, untrimmed.
  if (!trimSpace(apiKey_).empty()) setHeader(headers, "Authorization", "Bearer " + apiKey_);
  if (http::findHeader(headers, "User-Agent") == nullptr) headers.emplace_back("User-Agent", kUserAgent);
  // A JSON or XML Content-Type set by the caller also becomes Accept when none was given. Only
  // when the caller set no Content-Type does the body's own type fill it in.
  if (const std::string* ct = http::findHeader(headers, "Content-Type")) {
    if (http::findHeader(headers, "Accept") == nullptr && (isJsonContentType(*ct) || isXmlContentType(*ct))) {
      headers.emplace_back("Accept", *ct);
    }
  } else if (request.body && !request.bodyContentType.empty()) {
    headers.emplace_back("Content-Type", request.bodyContentType);
  }

  // The limits error is checked after the headers are built but before anything reaches the
  // transport.
  if (!limits_.ok()) return limits_.error();
  request.limits = *limits_;
  ZTRY(http::Reply reply, transport_->send(request, target, tls_));
  Response response{reply.status, std::move(reply.headers), std::move(reply.body), reply.attempts};
  ZCHECK(checkResponse(response, target));
  return response;
}

Status checkResponse(const Response& response, std::string_view url) {
  std::optional<ZelvanError> record;
  // Error bodies are decoded only for a status above 399 with a JSON Content-Type; a decode
  // failure is returned at once, before the status checks below.
  if (response.status != 204 && response.status > 399 && isJsonContentType(response.header("Content-Type"))) {
    ZTRY(record, decodeErrorRecord(response.body));
  }
  if (response.status < 400) return Ok();
  // A record whose own statusCode is below 400, or absent, falls through to the generic message
  // even though the HTTP status is an error.
  if (record && record->StatusCode >= 400) {
    if (record->StatusCode == 401) record->Message += kInvalidKeyHint;
    return Error::make<ZelvanError>(std::move(*record));
  }
  return Error::msg("Unknown error occurred making request to " + std::string(url) + "\n" +
                    unknownErrorDetail(response));
}

std::string unknownErrorDetail(const Response& response) {
  std::string text = "The server answered " + http::statusText(response.status);
  const std::string* retryAfter = http::findHeader(response.headers, "Retry-After");
  if (retryAfter != nullptr) {
    auto wait = http::parseRetryAfter(*retryAfter, std::chrono::system_clock::now());
    text += "; it asked to retry after ";
    // The wait is divided by 1000 and rounded up, so a count of 1500 gives "2 s"; a value
    // parseRetryAfter cannot read is quoted as sent.
    text += wait ? std::to_string((wait->count() + 999) / 1000) + " s" : quote(*retryAfter);
  }
  text += ".";
  // The attempt count is mentioned only when the request was sent more than once.
  if (response.attempts > 1) text += " Gave up after " + std::to_string(response.attempts) + " attempts.";
  return text;
}

Result<std::string> ZelvanClient::ReadFile(std::string_view path) const {
  if (path != "-") return readRequestFile(*fs_, path, kRequestFileLimit);
  // Reading one byte past the limit lets an input of exactly kRequestFileLimit bytes pass, while a
  // longer one is caught without being read to its end.
  ZTRY(std::string text, stdIn_->readUpTo(kRequestFileLimit + 1));
  if (text.size() > kRequestFileLimit) return Error::make<fs::FileTooLargeError>("standard input", kRequestFileLimit);
  return text;
}

}  // namespace zelvan::client

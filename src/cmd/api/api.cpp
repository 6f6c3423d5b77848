/*
 * Implements `zelvan api`: CmdAPI builds the command around a shared ApiOptions whose fields
 * AddFlags binds to flags, and api checks flag combinations and the output format before handing
 * over to apiRun. apiRun compiles any --jq filter, parses body fields, headers, query and path
 * parameters, picks the method, checks the endpoint path against the profile's server and chooses
 * the body and its content type, all before anything is sent. With --paginate or --include control
 * passes to pagedRun, which prints each answer's head with the API key masked. The final body goes
 * through the jq filter when one was given, otherwise through the output handler.
 */
#include "cmd/api/api.h"

#include <optional>

#include "base/strings.h"
#include "client/client.h"
#include "client/trace.h"
#include "cmd/common/args.h"
#include "cmd/common/command.h"
#include "formats/jq.h"
#include "formats/json.h"

namespace zelvan::cmd::api {

namespace {

const char* const kLongDesc = R"(Makes an authenticated HTTP(s) request to the Zelvan API and prints the response

The default HTTP request method is "GET" normally and "POST" if any parameters
were added. Override the method with `--method`.

The `--data` flag behaves like `--data-raw` with type conversion based
on the format of the value. Literal values "true", "false", "null", and integer numbers get converted to
appropriate JSON types

Raw request body may be passed from the outside via a file specified by `--input`.
Pass "-" to read from standard input. A raw request body can also be passed with `--body`

Query string paramaters can be added with the `--query` flag. The key value pairs are
serialized into URL query parameters.

The `--path-param` flag will replace templated variables in the path with the specified key.

With `--outputTemplate`, the JSON response is the input of the given template, which renders the output.
The template syntax is described at https://documentation.zelvan.com/latest/cli/output-templates
)";

const char* const kExample = R"(# list tags
$ zelvan api tag

# list tags use query string to filter results
$ zelvan api tag -q searchText=Discovered -q limit=10

# render the response through an output template that prints all tags separated by line breaks
$ zelvan api tag -q limit=10 --outputTemplate \
	'{{range .}}{{.name}}{{"\n"}}{{end}}'

# Run column detection on specified table
$ zelvan api dataSource/detectRemoteChanges -X PUT -d table=tableName -d schema=schemaName

# the above command is the same as
$ zelvan api dataSource/detectRemoteChanges -X PUT --body '{"table": "tableName", "schema": "schemaName"}'

# set a user's current project - replace templated values in path
$ zelvan api project/current/{projectId} -P projectId=1 -X POST

# the above command is the same as
$ zelvan api project/current/1 -X POST

For more information about the API, see: https://documentation.zelvan.com/latest/developer-guides/api-intro
)";

// --body text is labelled plain text and encoded fields JSON; a file given with --input gets
// neither here, so apiRun sniffs its type instead.
constexpr std::string_view kTextBody = "text/plain; charset=utf-8";
constexpr std::string_view kJsonBody = "application/json";

// The status line and headers of an answer, and the blank line after them.
// No credential of the request shows, even where a server echoes one.
std::string headBlock(const client::Response& response, const std::string& apiKey) {
  std::string head = statusLine(response.status) + "\n";
  for (const auto& [name, value] : response.headers) {
    head += escapeControls(name);
    head += ": ";
    head += escapeControls(value);
    head += '\n';
  }
  // Masking runs over the finished block, so the key is hidden wherever it appears in any header
  // name or value; the extra "\n" is the blank line between head and body.
  return client::http::maskSecrets(head, {apiKey}) + "\n";
}

// apiRun's request sent with --paginate or --include.
Status pagedRun(cli::Command& cmd, ApiOptions& opts, const client::ZelvanClient& client, client::Request request,
                std::optional<formats::JqFilter>& jq) {
  const std::string& apiKey = opts.deps().profile.APIKey;
  std::string body;
  if (opts.Paginate) {
    // Sending a save or a deletion again for every page would repeat it.
    if (request.method != "GET") return Error::msg("--paginate follows a list: it sends GET requests only");
    // Each page's head is written as that page arrives, only with --include; without it the
    // callback does nothing and paginate just collects the items.
    auto onPage = [&](const client::Response& page) -> Status {
      if (!opts.Include) return Ok();
      return cmd.out().write(headBlock(page, apiKey));
    };
    // body receives paginate's merged answer, which is printed once after the last page.
    ZTRY(body, paginate(client, std::move(request), onPage));
  } else {
    // --include without --paginate: a single request whose head is written before the body is
    // formatted.
    ZTRY(client::Response response, client.execute(std::move(request)));
    ZCHECK(cmd.out().write(headBlock(response, apiKey)));
    body = std::move(response.body);
  }
  // The same memory and output limits as the single-request path in apiRun, so both paths treat a
  // large answer alike.
  if (jq) return jq->run(body, cmd.out(), {.memory = client::http::kAnswerLimit, .output = client::http::kAnswerLimit});
  return opts.OutputHandler->FormattedOutput(std::move(body));
}

}  // namespace

void ApiOptions::AddFlags(cli::Command& cmd) {
  cli::FlagSet& flags = cmd.flags();
  flags.stringVar(&RequestInputFile, "input", 0, "",
                  "The `file` to use as body for the HTTP request. Pass in '-' for standard input");
  flags.stringVar(&Body, "body", 'b', "", "Unmodified string to be sent as payload body");
  flags.stringArrayVar(&MagicDataFields, "data", 'd',
                       "Add a typed parameter in `key=value` format. Will be sent in as the request payload");
  flags.stringArrayVar(&DataFields, "data-raw", 0,
                       "Add a string parameter in `key=value` format. Will be sent in as the request payload");
  flags.stringArrayVar(&QueryArgs, "query", 'q',
                       "Add a string parameter in `key=value` format. Will be added to the query args");
  flags.stringArrayVar(&PathParams, "path-param", 'P',
                       "Add a string parameter in `key=value` format. Will replace `{key}` in the url with `value`");
  // Set before the EnumFlag is bound so an unset -X still reads "GET"; the real default is chosen
  // in apiRun from RequestMethodPassed.
  RequestMethod = "GET";
  // Only these four methods are accepted by the flag.
  flags.var(
      std::make_unique<common::EnumFlag>(std::vector<std::string>{"GET", "POST", "DELETE", "PUT"}, &RequestMethod),
      "method", 'X', "The HTTP method for the request");
  flags.stringArrayVar(&RequestHeaders, "header", 'H', "Add a HTTP request header in `key:value` format");
  flags.stringVar(
      &Jq, "jq", 0, "",
      "Filter the response with a jq `expression`: each result on a line, strings raw, other values as compact JSON");
  flags.boolVar(&Paginate, "paginate", 0, false,
                "Follow an offset/limit list to its end (from the offset and limit given with --query, else 0 and "
                "100) and print one answer holding the items of every page");
  flags.boolVar(&Include, "include", 'i', false,
                "Print the answer's status line and headers before its body (each page's, with --paginate)");
}

std::unique_ptr<cli::Command> CmdAPI(const common::DepsPtr& deps) {
  auto options = std::make_shared<ApiOptions>();
  // The answer is always formatted: a template alone is rendered.
  options->OutputHandler->TemplateAlone = true;
  auto cmd = common::newCommand(deps, options,
                                {.use = "api <endpoint> [flags]",
                                 .shortDesc = "Make an authenticated Zelvan API request",
                                 .example = kExample,
                                 .longDesc = kLongDesc},
                                api);
  // The endpoint is no file name: the shell offers none.
  cmd->fileArgs = false;
  return cmd;
}

Status api(cli::Command& cmd, ApiOptions& opts) {
  // RequestMethod holds "GET" whether or not -X was given, so only this records whether the user
  // chose the method; apiRun needs it to pick POST for a body.
  opts.RequestMethodPassed = cmd.flagChanged("method");
  // --data and --data-raw count as one source because both fill the same body fields; they may be
  // combined with each other but not with --input or --body.
  ZCHECK(common::MutuallyExclusive(
      "only one of `--data`, `--input`, or `--body` may be used",
      {!opts.DataFields.empty() || !opts.MagicDataFields.empty(), !opts.RequestInputFile.empty(), !opts.Body.empty()}));
  // The answer is always printed formatted; no progress line.
  common::OutputHandler& out = *opts.OutputHandler;
  const bool templated = !out.Template.empty();
  // YAML counts only when a format was selected explicitly, so the JSON default set below never
  // conflicts with --jq.
  const bool yaml = out.formatSelected() && out.OutputFormat == "yaml";
  ZCHECK(common::MutuallyExclusive("`--jq` cannot be combined with `--outputTemplate` or `--output yaml`",
                                   {!opts.Jq.empty(), templated || yaml}));
  // The default is applied after the conflict check above; applied earlier it would read as a
  // selected format.
  if (!out.formatSelected()) out.OutputFormat = "json";
  // A template given alone counts from here on: it must parse before the request.
  ZCHECK(out.CheckTemplate());
  return apiRun(cmd, opts);
}

Status apiRun(cli::Command& cmd, ApiOptions& opts) {
  // A filter that does not compile is refused before the request.
  std::optional<formats::JqFilter> jq;
  // Compiled before the request so a bad filter fails without any network traffic.
  if (!opts.Jq.empty()) {
    // The filter's environment holds neither ZELVAN_API_KEY nor the key itself.
    ZTRY(formats::JqFilter filter, formats::JqFilter::compile(opts.Jq, {opts.deps().profile.APIKey}));
    jq.emplace(std::move(filter));
  }
  ZTRY(formats::Object fields, parseData(opts));
  ZTRY(auto headers, parseHeaders(opts.RequestHeaders));
  // Query and path values are kept untrimmed; a repeated key keeps its last value.
  ZTRY(auto query, parseKeyValList(opts.QueryArgs, '=', false));
  ZTRY(auto pathParams, parseKeyValList(opts.PathParams, '=', false));

  std::string method = opts.RequestMethod;
  // Without -X: `-d table=t` gives POST and no body flag gives GET; an explicit `-X GET -d a=1`
  // stays GET and its body is dropped below.
  if (!opts.RequestMethodPassed) {
    const bool hasBody = !fields.empty() || !opts.RequestInputFile.empty() || !opts.Body.empty();
    method = hasBody ? "POST" : "GET";
  }

  // The client comes first because endpointPath checks a full-URL endpoint against
  // client.baseUrl().
  const client::ZelvanClient client = client::CreateClient(opts.deps());
  ZTRY(std::string path, endpointPath(opts.RequestPath, client.baseUrl(), pathParams));

  std::optional<std::string> body;
  std::string_view contentType;
  // Precedence is input file, then --body (only when there are no fields), then the fields encoded
  // as a JSON object; with none of them no body is sent.
  if (!opts.RequestInputFile.empty()) {
    // Read once and handed on without a copy: a body file may be large.
    ZTRY(std::string bytes, client.ReadFile(opts.RequestInputFile));
    body = std::move(bytes);
  } else if (fields.empty()) {
    if (!opts.Body.empty()) {
      body = opts.Body;
      contentType = kTextBody;
    }
  } else {
    ZTRY(std::string json, formats::encodeJson(formats::Value(std::move(fields))));
    body = std::move(json);
    contentType = kJsonBody;
  }

  client::Request request{.method = method,
                          .path = std::move(path),
                          .pathParams = std::move(pathParams),
                          .query = std::move(query),
                          .headers = std::move(headers)};
  // A GET never carries a body, even when one was read or built above.
  if (body && method != "GET") {
    // An --input file leaves contentType empty and gets a sniffed type, e.g. "text/plain;
    // charset=utf-8" for a JSON file.
    request.bodyContentType = contentType.empty() ? sniffContentType(*body) : std::string(contentType);
    request.body = std::move(body);
  }
  // Paging and header printing share one path; the plain case below sends exactly one request.
  if (opts.Paginate || opts.Include) return pagedRun(cmd, opts, client, std::move(request), jq);
  ZTRY(client::Response response, client.execute(std::move(request)));
  if (jq) {
    return jq->run(response.body, cmd.out(),
                   {.memory = client::http::kAnswerLimit, .output = client::http::kAnswerLimit});
  }
  return opts.OutputHandler->FormattedOutput(std::move(response.body));
}

}  // namespace zelvan::cmd::api

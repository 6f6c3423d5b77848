/*
 * Parses the sandbox's command-line arguments into SandboxOptions and checks that the chosen flags
 * fit together. It also reads the API key from a file when one is named, and holds the help text.
 * parseOptions walks the arguments once, using parseListen and parseInteger for values that need
 * checking. It calls parseFailurePlan only to validate --fail. The rules that span several flags
 * are applied only after every argument is read. resolveApiKey is separate and does the file read,
 * so a problem with the file surfaces only when the caller asks for the key.
 */
#include "sandbox/options.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>

#include "base/strings.h"
#include "fs/fs.h"
#include "sandbox/failures.h"

namespace zelvan::sandbox {

namespace {

// errno is cleared first because strtoll sets it only on overflow. The bounds are inclusive, so
// --listen accepts ports 0 through 65535. Text with anything after the digits, such as "80x", is
// rejected.
Result<int64_t> parseInteger(const std::string& flag, const std::string& text, int64_t min, int64_t max) {
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || value < min || value > max) {
    return Error::msg("invalid value \"" + text + "\" for " + flag + ": expected a whole number from " +
                      std::to_string(min) + " to " + std::to_string(max));
  }
  return static_cast<int64_t>(value);
}

// "HOST:PORT", "[V6]:PORT" or ":PORT" (loopback).
Status parseListen(const std::string& text, SandboxOptions& options) {
  std::string host;
  std::string port;
  // Brackets let an IPv6 address carry colons: "[::1]:8443" gives host "::1" and port "8443".
  // "[::1]" with no port fails the check below.
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return Error::msg("invalid --listen address \"" + text + "\": expected [ADDRESS]:PORT");
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    size_t colon = text.rfind(':');
    // Exactly one colon is allowed, so an unbracketed IPv6 form such as "::1:80" is rejected.
    if (colon == std::string::npos || text.find(':') != colon) {
      return Error::msg("invalid --listen address \"" + text + "\": expected HOST:PORT");
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty()) host = "127.0.0.1";
  if (host == "localhost") host = "127.0.0.1";
  // Options are assigned only after both host and port have parsed, so a bad port leaves them
  // untouched.
  ZTRY(int64_t number, parseInteger("--listen", port, 0, 65535));
  options.host = host;
  options.port = static_cast<int>(number);
  return Ok();
}

}  // namespace

bool isLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  // Host names other than localhost are not resolved, so they always need --allow-remote.
  return false;
}

Result<SandboxOptions> parseOptions(const std::vector<std::string>& args) {
  SandboxOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    std::string value;
    bool inlineValue = false;
    // Only arguments starting with "--" are split at '=', so "--listen=:9000" works, while "-q=1"
    // stays whole and is reported as an unknown flag.
    if (size_t eq = flag.find('='); startsWith(flag, "--") && eq != std::string::npos) {
      value = flag.substr(eq + 1);
      flag = flag.substr(0, eq);
      inlineValue = true;
    }
    // Returns the inline value if there was one; otherwise it consumes the next argument by
    // advancing i, so the loop then skips it.
    auto takeValue = [&]() -> Result<std::string> {
      if (inlineValue) return value;
      if (i + 1 >= args.size()) return Error::msg("flag needs an argument: " + flag);
      return args[++i];
    };
    auto noValue = [&]() -> Status {
      if (inlineValue) return Error::msg("flag takes no argument: " + flag);
      return Ok();
    };

    // Help returns at once: later arguments are not read and none of the checks after the loop
    // run, so --help works without an API key.
    if (flag == "--help" || flag == "-h") {
      options.help = true;
      return options;
    }
    if (flag == "--listen") {
      ZTRY(std::string text, takeValue());
      ZCHECK(parseListen(text, options));
    } else if (flag == "--allow-remote") {
      ZCHECK(noValue());
      options.allowRemote = true;
    } else if (flag == "--api-key") {
      ZTRY(options.apiKey, takeValue());
      if (options.apiKey.empty()) return Error::msg("--api-key must not be empty");
    } else if (flag == "--api-key-file") {
      ZTRY(options.apiKeyFile, takeValue());
    } else if (flag == "--tls") {
      ZCHECK(noValue());
      options.tls = true;
    } else if (flag == "--cert") {
      ZTRY(options.certFile, takeValue());
    } else if (flag == "--key") {
      ZTRY(options.keyFile, takeValue());
    } else if (flag == "--tls-dir") {
      ZTRY(options.tlsDir, takeValue());
    } else if (flag == "--data" || flag == "--load") {
      ZTRY(options.dataFile, takeValue());
      // --data and --load share dataFile, and whichever comes last decides dataReadOnly.
      options.dataReadOnly = flag == "--load";
    } else if (flag == "--seed") {
      ZCHECK(noValue());
      options.seed = true;
    } else if (flag == "--seed-datasources") {
      ZTRY(std::string text, takeValue());
      ZTRY(options.seedDataSources, parseInteger(flag, text, 0, 10000000));
    } else if (flag == "--fail") {
      ZTRY(options.failPlan, takeValue());
      // The plan is parsed here only to report a bad plan early; the raw text is what is stored.
      ZCHECK(parseFailurePlan(options.failPlan));
    } else if (flag == "--quiet" || flag == "-q") {
      ZCHECK(noValue());
      options.quiet = true;
    } else {
      return Error::msg("unknown flag: " + flag + " (see --help)");
    }
  }

  // Exactly one of the two key sources must be given; both empty and both set are each an error
  // with its own message.
  if (options.apiKey.empty() == options.apiKeyFile.empty()) {
    return Error::msg(options.apiKey.empty() ? "an API key is required: give --api-key KEY or --api-key-file FILE"
                                             : "give only one of --api-key and --api-key-file");
  }
  // Checked after the loop, so --allow-remote counts wherever it appears among the arguments.
  if (!options.allowRemote && !isLoopback(options.host)) {
    return Error::msg("refusing to listen on " + options.host +
                      ", which is reachable from other machines; use a loopback address or add --allow-remote");
  }
  if (options.certFile.empty() != options.keyFile.empty()) return Error::msg("--cert and --key go together");
  // --key is not tested here on its own; it cannot get this far without --cert because of the pair
  // check above.
  if (!options.tls && (!options.certFile.empty() || !options.tlsDir.empty())) {
    return Error::msg("--cert, --key and --tls-dir need --tls");
  }
  // A certificate is generated only without --cert, so a directory for it would go unused.
  if (!options.certFile.empty() && !options.tlsDir.empty()) {
    return Error::msg("--tls-dir is where a generated certificate goes; it cannot be combined with --cert");
  }
  return options;
}

Result<std::string> resolveApiKey(const SandboxOptions& options) {
  if (options.apiKeyFile.empty()) return options.apiKey;
  ZTRY(std::string text, fs::osFileSystem()->readRegularFile(options.apiKeyFile, kApiKeyFileLimit));
  // Only the first line is used, trimmed of spaces, so a file holding "  abc  " followed by a line
  // "xyz" gives "abc". A blank first line is an error even if later lines have text.
  std::string key(trimSpace(text.substr(0, text.find('\n'))));
  if (key.empty()) return Error::msg("the API key file " + options.apiKeyFile + " is empty");
  return key;
}

std::string usageText() {
  // The flags listed here mirror the branches of parseOptions, so a flag added there needs its
  // line here too.
  return R"(zelvan-sandbox: a local, stateful stand-in for a Zelvan governance server, for
trying zelvan and checking request files and scripts without a real server.

Usage:
  zelvan-sandbox --api-key KEY [flags]

Flags:
  --listen HOST:PORT      address to listen on (default 127.0.0.1:8080); port 0 picks a
                          free port. Only loopback addresses unless --allow-remote.
  --allow-remote          allow listening on an address other machines can reach
  --api-key KEY           the API key clients must send as a bearer token (required,
                          or --api-key-file)
  --api-key-file FILE     read the API key from the first line of FILE
  --tls                   serve HTTPS; without --cert/--key a self-signed certificate
                          for localhost and 127.0.0.1 is made at start and its path printed
  --cert FILE, --key FILE PEM certificate and private key to serve HTTPS with
  --tls-dir DIR           where to write the generated certificate (default: a new
                          temporary directory)
  --data FILE             keep the state in FILE (JSON) across restarts; it is loaded at
                          start and rewritten atomically after every change
  --load FILE             start from the state in FILE, keeping changes in memory only
                          (benchmarks that change many objects of a large state)
  --seed                  start with a small realistic set of every resource kind (only
                          when there is no saved state yet)
  --seed-datasources N    also create N data sources, fifty per connection key (benchmarks)
  --fail PLAN             fail on purpose, to try a client's time limits and retries:
                          the requests take the plan's comma-separated steps in turn,
                          starting over after the last one. Steps: ok; a status NNN
                          (400-599, a text/html body, nothing done), NNN/retry=S with
                          "Retry-After: S", NNN/date=S with Retry-After as an HTTP
                          date S seconds ahead; reset (connection closed unanswered,
                          nothing done); drop (carried out, then closed unanswered);
                          delay=D (answered after D: 250ms, 2s); stall (never
                          answered). N*STEP repeats a step: "4*ok,503" fails one
                          request in five.
  -q, --quiet             no log line per request
  -h, --help              show this help

Once ready it prints "listening on http(s)://HOST:PORT" (and, with a generated
certificate, "certificate: PATH") on standard output. Each request is logged on
standard error as: METHOD TARGET STATUS DURATION. SIGINT or SIGTERM stop it.

Example profile (~/.zelvancfg.yaml) for a sandbox started with --tls:
  sandbox:
    host: https://127.0.0.1:8443
    api_key: KEY
    external_tls: /path/printed/as/certificate/cert.pem
)";
}

}  // namespace zelvan::sandbox

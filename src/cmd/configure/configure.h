// `zelvan configure`: asks for the server's URL and the user's API key, tests
// them against the server (offering the TLS trust choices when the test
// fails), and writes them as the selected profile into the configuration
// file in use. `--host URL --with-api-key` gives the answers without a
// terminal: the key is read from standard input, never from an argument.
//
// Every question goes through the bundle's prompter (the process's asks on
// the terminal, a test's answers from a script). An interrupt at any
// question ends the command successfully with nothing written.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "cli/command.h"
#include "client/deps.h"
#include "client/tls_probe.h"
#include "cmd/common/options.h"

namespace zelvan::cmd::configure {

// The failure of a credential test answered with 401.
inline constexpr const char* kKeyNotValid = "The provided api key is not valid";
// Printed on the terminal (standard output, when it is one) when the first
// test of an attempt was answered with 401, before the TLS questions.
inline constexpr const char* kKeyRefusedNote = "the server refused the API key (401)\n";

// The answers of one attempt.
struct configInfo {
  std::string HostName;     // "host name": the server URL as typed
  std::string ApiKey;       // "api key": as typed
  bool IgnoreTls = false;   // "ignore tls"
  std::string ExternalTls;  // "external tls": certificate file to trust, as typed
  // --api-key-command: written as api_key_command, with api_key empty.
  std::string ApiKeyCommand{};
};

// The flags that answer the questions instead of the terminal.
struct Flags {
  std::string host;
  bool withApiKey = false;  // the key is the one line of standard input
  bool ignoreTls = false;
  std::string externalTls;
  std::string apiKeyCommand;  // the key is this command's first line of output
};

// Asks for the host name and the API key (the TLS fields stay false and
// empty).
Result<configInfo> runPrompt(const client::Prompter& ask);
// "Do you want to ignore TLS checks?:", default no.
Result<bool> runIgnoreTlsPrompt(const client::Prompter& ask);
// The certificate file to trust; blank asks for the manual check.
Result<std::string> runExternalTlsPathPrompt(const client::Prompter& ask);
// After the certificates were shown: whether to trust them, default no.
Result<bool> runTrustTlsCertsPrompt(const client::Prompter& ask);

std::unique_ptr<cli::Command> CmdConfigure(const common::DepsPtr& deps);

// The action: the attempts, then the profile written and its file named.
// With any of the flags given, nothing is asked: the flags' answers are
// tested once, and a failed test ends the command (exit status 1, nothing
// written). Either way the answers are tested against the profile as the
// file holds it, without the connection variables of the environment.
Status configure(cli::Command& cmd, const client::Deps& deps, const Flags& flags = {});

// Writes the answers as the selected profile and names the file.
Status saveProfile(cli::Command& cmd, const configInfo& info);

// Attempts of questions and credential tests until a test passes, starting
// from the profile record `active` (its TLS settings serve the first test);
// errors of the questions (the interrupt among them) end it.
Result<configInfo> getAndTestCredentials(cli::Command& cmd, const client::Deps& deps, config::ZelvanConfig active);

// One GET of the current user with the bundle's profile; a 401 answer
// fails with "The provided api key is not valid".
Status testCredentials(const client::Deps& deps);

// Stores the answers as the section `profile` (lower-cased by the loader)
// and rewrites the configuration file in use.
Status writeConfig(const configInfo& info, const std::string& profile);

// The TLS trust choices after a failed test: ignore the checks, a
// certificate file, or the certificates shown and accepted.
Result<configInfo> runTlsPrompt(configInfo info, cli::Command& cmd, const client::Prompter& ask);

// Shows the certificates the server presents (connecting without
// verification) and asks whether to trust them.
Result<bool> runManualVerifyTlsCert(const configInfo& info, cli::Command& cmd, const client::Prompter& ask);

// One certificate as the manual check prints it.
std::string certificateText(const client::PeerCertificate& certificate);

}  // namespace zelvan::cmd::configure

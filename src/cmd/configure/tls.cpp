// The TLS trust choices offered when the credential test fails.
#include <array>

#include "base/strings.h"
#include "cmd/configure/configure.h"

namespace zelvan::cmd::configure {

namespace {

// 2031-March-07.
std::string expiryText(const std::chrono::year_month_day& date) {
  // Indexed by month number minus one; the ok() check below keeps that index within 0 to 11.
  static constexpr std::array<const char*, 12> kMonths = {"January",   "February", "March",    "April",
                                                          "May",       "June",     "July",     "August",
                                                          "September", "October",  "November", "December"};
  // A value that is not a real calendar day, such as February 30, prints as unknown instead of
  // reaching kMonths.
  if (!date.ok()) return "unknown";
  const int year = static_cast<int>(date.year());
  const unsigned day = static_cast<unsigned>(date.day());
  std::string text = std::to_string(year);
  // Years 0 to 999 are padded to four digits, so 987 becomes 0987; negative years keep their sign
  // and are not padded.
  if (year >= 0 && year < 1000) text.insert(0, 4 - text.size(), '0');
  text += "-";
  text += kMonths[static_cast<unsigned>(date.month()) - 1];
  // Days below 10 get a leading zero, so day 5 prints as -05 and day 17 as -17.
  text += day < 10 ? "-0" : "-";
  text += std::to_string(day);
  return text;
}

}  // namespace

// No is the default answer, so TLS stays checked unless the user says yes.
Result<bool> runIgnoreTlsPrompt(const client::Prompter& ask) {
  return ask.confirm("Do you want to ignore TLS checks?:", false);
}

Result<std::string> runExternalTlsPathPrompt(const client::Prompter& ask) {
  return ask.text("Input path to certificate file, if none leave blank to manually verify TLS Certificate:", "", false);
}

Result<bool> runTrustTlsCertsPrompt(const client::Prompter& ask) {
  return ask.confirm("Are these certificates trustworthy (will ignore the TLS Check)?", false);
}

// Any prompt error ends the flow with that error. Yes to ignoring skips the path question. A path
// with any non-space character is returned as given. A blank or all-space answer leads to the
// manual check, which sets IgnoreTls only if the user trusts the printed chain.
Result<configInfo> runTlsPrompt(configInfo info, cli::Command& cmd, const client::Prompter& ask) {
  ZTRY(const bool ignore, runIgnoreTlsPrompt(ask));
  if (ignore) {
    info.IgnoreTls = true;
    return info;
  }
  ZTRY(info.ExternalTls, runExternalTlsPathPrompt(ask));
  if (info.ExternalTls.find_first_not_of(' ') != std::string::npos) return info;
  ZTRY(const bool trusted, runManualVerifyTlsCert(info, cmd, ask));
  if (trusted) info.IgnoreTls = true;
  return info;
}

Result<bool> runManualVerifyTlsCert(const configInfo& info, cli::Command& cmd, const client::Prompter& ask) {
  ZCHECK(cmd.out().write("\nVerifying TLS Certificate Manually:\n"));
  ZTRY(const client::ProbeTarget target, client::probeTarget(info.HostName));
  // Connecting and the handshake get a time limit: a host that never
  // answers must not hold the command forever. The connection is closed
  // once the certificates are read, before the question.
  ZTRY(const std::vector<client::PeerCertificate> chain,
       client::fetchPeerCertificates(target, client::kProbeTimeLimit));
  // The whole chain is formatted first so it goes out in one write, and the trust question is
  // asked only if that write succeeds.
  std::string text;
  for (const client::PeerCertificate& certificate : chain) text += certificateText(certificate);
  ZCHECK(cmd.out().write(text));
  return runTrustTlsCertsPrompt(ask);
}

// Issuer and common name pass through escapeControls, and the expiry is formatted by expiryText.
std::string certificateText(const client::PeerCertificate& certificate) {
  // What the server sent must not drive the terminal.
  return "Certificate with \n Issuer Name: " + escapeControls(certificate.issuerName) +
         " \n Expiration: " + expiryText(certificate.notAfter) +
         ", \n Common Name: " + escapeControls(certificate.issuerCommonName) + " \n ";
}

}  // namespace zelvan::cmd::configure

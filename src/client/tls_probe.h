// A look at the certificates a TLS server presents, without trusting them:
// what `configure` shows the user before asking whether to trust a server
// whose certificate the system does not.
//
//   ZTRY(ProbeTarget target, probeTarget(info.HostName));
//   ZTRY(std::vector<PeerCertificate> chain, fetchPeerCertificates(target, kProbeTimeLimit));
//
// OpenSSL is loaded on the first probe (dlopen of libssl.so.3), never at
// start-up; the copy is the one libcurl uses too, when it is loaded.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zelvan::client {

// Where a probe connects.
struct ProbeTarget {
  std::string host;  // a name or an IP address, IPv6 without brackets
  std::string port;  // decimal
};

// The host and port of a profile's host setting, read as a URL after the
// client's rule for hosts ("https://" in front when it does not begin with
// "http"). The port is the URL's, or "443" when it names none (whatever the
// scheme). Fails for a text that is not a URL with a host and a valid port.
Result<ProbeTarget> probeTarget(std::string_view hostSetting);

struct PeerCertificate {
  std::string issuerName;                // the issuer's distinguished name, RFC 2253 one-line form (CN=...,O=...)
  std::string issuerCommonName;          // the issuer's common name; "" when it has none
  std::chrono::year_month_day notAfter;  // end of validity, UTC
};

// The limit for connecting and the TLS handshake together.
inline constexpr std::chrono::seconds kProbeTimeLimit{30};

// Connects to the target, makes a TLS handshake without verifying anything
// (the target's host name is sent as server name, unless it is an IP
// address), and returns the certificates the server presented, its own
// first. Fails with the connection's or the handshake's error, or when both
// together take longer than `limit`. The connection is closed before it
// returns.
Result<std::vector<PeerCertificate>> fetchPeerCertificates(const ProbeTarget& target, std::chrono::milliseconds limit);

}  // namespace zelvan::client

// Certificate material for serving HTTPS.
#pragma once

#include <string>

#include "base/result.h"

namespace zelvan::sandbox {

struct CertificateFiles {
  std::string certFile;  // PEM certificate; a client profile can trust it as its only root
  std::string keyFile;   // PEM private key, readable by the owner only
};

// Makes a fresh self-signed certificate (P-256 key, valid for 30 days) for
// the names localhost, 127.0.0.1 and ::1, and writes cert.pem and key.pem
// into `dir`, which is created when missing. An empty `dir` means a new
// directory below $TMPDIR (or /tmp).
Result<CertificateFiles> makeSelfSignedCertificate(const std::string& dir);

}  // namespace zelvan::sandbox

// What zelvan-sandbox does between reading its options and serving: the
// state (loaded from the data file, or new and possibly seeded), the API key,
// and the certificate.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "sandbox/options.h"
#include "sandbox/server.h"
#include "sandbox/state.h"

namespace zelvan::sandbox {

struct Startup {
  std::shared_ptr<Store> store;
  ServerConfig server;                   // everything but the log sink
  std::string generatedCertificate;      // path of a certificate made at start, if any
  std::vector<std::string> notes;        // what was loaded or made, for the log
  std::shared_ptr<const void> dataLock;  // the state file's lock, held while serving
};

// A corrupt data file is an error: it is never replaced by a fresh state.
Result<Startup> prepareStartup(const SandboxOptions& options);

}  // namespace zelvan::sandbox

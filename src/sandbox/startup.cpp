/*
 * Builds everything the server needs before it serves: the API key, address and failure plan, then
 * the state, either loaded from the data file (locked unless read-only, with stale temporary files
 * removed first) or newly made and seeded. The state is wrapped in a Store, checked by building
 * its clone text, and written once. TLS files are filled in last, and a self-signed certificate is
 * made when none is given. Each step that loads, makes or skips something adds a line to the
 * notes.
 */
#include "sandbox/startup.h"

#include "sandbox/failures.h"
#include "sandbox/persistence.h"
#include "sandbox/routes.h"
#include "sandbox/seed.h"
#include "sandbox/tls.h"

namespace zelvan::sandbox {

namespace {

// Data sources are counted by the entries of sourceOwner, the other kinds by their own maps.
std::string summary(const State& state) {
  return std::to_string(state.sourceOwner.size()) + " data sources, " + std::to_string(state.policies.size()) +
         " policies, " + std::to_string(state.projects.size()) + " projects, " + std::to_string(state.purposes.size()) +
         " purposes, " + std::to_string(state.classifiers.size()) + " classifiers, " +
         std::to_string(state.templates.size()) + " templates";
}

}  // namespace

Result<Startup> prepareStartup(const SandboxOptions& options) {
  Startup startup;
  ZTRY(startup.server.apiKey, resolveApiKey(options));
  startup.server.host = options.host;
  startup.server.port = options.port;
  if (!options.failPlan.empty()) {
    ZTRY(startup.server.failures, parseFailurePlan(options.failPlan));
  }

  std::optional<State> loaded;
  if (!options.dataFile.empty()) {
    // Two sandboxes writing one file would wipe each other's saves.
    if (!options.dataReadOnly) {
      ZTRY(startup.dataLock, lockDataFile(options.dataFile));
    }
    for (const std::string& stale : removeStaleTemporaryFiles(options.dataFile)) {
      startup.notes.push_back("removed " + stale + ", left by a write that was cut off");
    }
    ZTRY(loaded, loadStateFile(options.dataFile));
  }
  State state;
  if (loaded) {
    state = std::move(*loaded);
    startup.notes.push_back("loaded " + summary(state) + " from " + options.dataFile);
    // A loaded file takes precedence: seeding options are ignored, and a note says so.
    if (options.seed || options.seedDataSources > 0) {
      startup.notes.push_back("seeding skipped: the state comes from " + options.dataFile);
    }
  } else {
    if (options.seed) ZCHECK(seedSample(state));
    if (options.seedDataSources > 0) ZCHECK(seedBenchDataSources(state, options.seedDataSources));
    startup.notes.push_back("starting with " + summary(state));
  }
  // Read-only passes an empty path, so Store::write and Store::save never touch the file.
  startup.store = std::make_shared<Store>(std::move(state), options.dataReadOnly ? "" : options.dataFile);
  // Builds the data source clone text once and discards it, so a state that cannot be encoded
  // stops startup instead of failing a later request.
  ZCHECK(startup.store->read([](const State& current) { return dataSourceCloneText(current); }));
  // Writing at once shows a data file that cannot be written before any
  // client relies on it.
  if (Status saved = startup.store->save(); !saved.ok()) {
    return Error::msg("cannot write the state file: " + saved.error().message());
  }

  if (options.tls) {
    startup.server.tls = true;
    if (!options.certFile.empty()) {
      startup.server.certFile = options.certFile;
      startup.server.keyFile = options.keyFile;
    } else {
      // Its path goes into generatedCertificate for the log.
      ZTRY(CertificateFiles files, makeSelfSignedCertificate(options.tlsDir));
      startup.server.certFile = files.certFile;
      startup.server.keyFile = files.keyFile;
      startup.generatedCertificate = files.certFile;
    }
  }
  return startup;
}

}  // namespace zelvan::sandbox

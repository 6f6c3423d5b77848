// The HTTP(S) front of the sandbox: authorisation, the error record for
// every failure (including the transport's own: oversized bodies, malformed
// requests), the payload limit, and one log line per request.
//
// Every request needs "Authorization: Bearer <key>"; every answer is JSON.
// Request bodies are read up to the payload limit counted after
// decompression; a client that is slow to send its request is cut off, and
// one address cannot hold every worker (connections.h).
//
// Failures answer {"statusCode": N, "error": "<reason>", "message": "..."}:
// 400 bad body or query argument, 401 missing or wrong key, 404 unknown key,
// name or endpoint, 405 known path with another method, 409 a key or name
// that is taken (renames, creates) or in use, 413 a body over the limit.
// Query flags take "true"/"false"; a dry run answers like the real request
// and changes nothing. The shapes (each kind's file has the details):
//
//   datasource_routes.cpp  POST /api/v2/data?dryRun&wait  {"connectionKey","connection":{"handler",..},
//                          "sources"?} -> {"connectionKey","handler","created","updated","dataSources","dryRun"}
//                          DELETE /api/v2/data/{key}   POST /api/v2/data/{oldKey} {"newConnectionKey"}
//                          GET /api/v2/data/list -> [keys]   GET /api/v2/data/list/{key} -> [source names]
//                          GET /api/v2/data/clone -> {source name: save body with that one source,
//                          secrets "<REDACTED>"}
//   policy_routes.cpp      POST /api/v2/policy?dryRun&reCertify   DELETE|POST|GET /api/v2/policy/{key}
//                          GET /api/v2/policy/list -> [keys]   GET /api/v2/policy/clone?promote -> {key: body}
//   project_routes.cpp     POST /api/v2/project?dryRun&deleteDataSourcesOnWorkspaceDelete
//                          DELETE /api/v2/project/{key}?dryRun&hardDelete (disables unless hardDelete)
//                          POST|GET /api/v2/project/{key}   GET /api/v2/project/list, /clone
//   purpose_routes.cpp     POST /api/v2/purpose?dryRun&reAcknowledgeRequired (with "subpurposes")
//                          DELETE /api/v2/purpose/{name}   GET /api/v2/purpose/clone
//                          GET /governance/purpose?noLimit=true -> {"count","purposes":[{"id","name"}]}
//   sdd_routes.cpp         POST /sdd/run {"all":true} -> {"jobCount"};
//                          POST /sdd/run {"sources",..} -> {name: {"id","state","output"}}
//   classifier_routes.cpp  POST /sdd/classifier   GET|PUT|DELETE /sdd/classifier/{name...}
//                          GET /sdd/classifier?offset&limit&sortField&sortOrder&searchText&type -> {"count","hits"}
//   template_routes.cpp    the same under /sdd/template (search filter "classifiers=A,B"), GET /sdd/template/global
//   misc_routes.cpp        GET /bim/rpc/user/current, GET /tag -> [{"name"}],
//                          POST|PUT /dataSource/detectRemoteChanges, POST /project/current/{id}, GET /project/current
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sandbox/connections.h"
#include "sandbox/failures.h"
#include "sandbox/state.h"

namespace zelvan::sandbox {

struct ServerConfig {
  std::string host = "127.0.0.1";  // an address to bind, already checked
  int port = 0;                    // 0: a free port
  std::string apiKey;              // requests must carry "Authorization: Bearer <apiKey>"
  bool tls = false;
  std::string certFile;  // PEM, with tls
  std::string keyFile;
  size_t payloadLimit = size_t{64} << 20;  // larger bodies answer 413
  int threads = 256;                       // connections served at once, each on a thread
  ConnectionLimits connections;            // how long a request may take to arrive, per-address caps
  // How requests are answered in turn, failures included (failures.h);
  // empty: every request as usual.
  std::vector<FailureStep> failures;
  // Receives one line per request: method, target, status, duration. The
  // API key and the Authorization header never appear in it.
  std::function<void(std::string_view)> log;
};

class SandboxServer {
 public:
  // Binds the listening socket (so the port is known and connections queue)
  // without serving yet.
  static Result<std::unique_ptr<SandboxServer>> bind(ServerConfig config, std::shared_ptr<Store> store);
  ~SandboxServer();
  SandboxServer(const SandboxServer&) = delete;
  SandboxServer& operator=(const SandboxServer&) = delete;

  [[nodiscard]] int port() const;
  // "http://127.0.0.1:PORT" or "https://...".
  [[nodiscard]] std::string url() const;

  // Connections accepted so far (served, waiting for a thread or refused),
  // for a test to wait on.
  [[nodiscard]] size_t accepted() const;

  // Serves until stop(); call it on its own thread.
  void run();
  // Safe from any thread, before, during or after run(). Destroy the server
  // only after run() has returned.
  void stop();

 private:
  struct Impl;
  explicit SandboxServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvan::sandbox

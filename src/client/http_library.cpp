/*
 * Loads libcurl at run time, fills the table with every function in the header's lists, and
 * initialises it, then takes the OpenSSL functions from the copies libcurl already brought in.
 * library() builds the table on its first call and gives the same one to every later caller. A
 * libcurl failure goes into error and skips the OpenSSL step; an OpenSSL failure goes only into
 * sslError.
 */
#include "client/http_library.h"

#include <dlfcn.h>

#include "base/dynamic_library.h"
namespace zelvan::client::http {

namespace {

constexpr const char* kCurlName = "libcurl.so.4";

// Each lookup adds to the shared `missing` text, which is checked once the whole list has been
// tried.
#define ZELVAN_RESOLVE_IN(lib, member, symbol) resolveSymbol(lib, #symbol, api.member, missing);

void loadCurl(Library& out) {
  void* lib = dlopen(kCurlName, RTLD_LAZY | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    out.error =
        std::string("cannot load the HTTP library ") + kCurlName + ": " + (why != nullptr ? why : "unknown error");
    return;
  }
  std::string missing;
  CurlApi& api = out.curl;
#define ZELVAN_RESOLVE(member, symbol) ZELVAN_RESOLVE_IN(lib, member, symbol)
  ZELVAN_CURL_FUNCTIONS(ZELVAN_RESOLVE)
#undef ZELVAN_RESOLVE
  if (!missing.empty()) {
    out.error = std::string("cannot load the HTTP library ") + kCurlName + ": missing symbol " + missing;
    return;
  }
  // Initialisation runs only after every symbol resolved, so a partial table is never initialised.
  if (CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    out.error = std::string("cannot initialise the HTTP library: ") + api.easy_strerror(rc);
  }
}

void loadSsl(Library& out) {
  // RTLD_NOLOAD: only the copies libcurl brought in, never a second one.
  void* crypto = dlopen("libcrypto.so.3", RTLD_LAZY | RTLD_NOLOAD);
  void* ssl = dlopen("libssl.so.3", RTLD_LAZY | RTLD_NOLOAD);
  // Either one absent leaves libcurl usable; only requests with roots of their own fail.
  if (crypto == nullptr || ssl == nullptr) {
    out.sslError = "trusted roots from a file need libcurl built with OpenSSL 3";
    return;
  }
  std::string missing;
  SslApi& api = out.ssl;
#define ZELVAN_RESOLVE(member, symbol) ZELVAN_RESOLVE_IN(crypto, member, symbol)
  ZELVAN_CRYPTO_FUNCTIONS(ZELVAN_RESOLVE)
#undef ZELVAN_RESOLVE
#define ZELVAN_RESOLVE(member, symbol) ZELVAN_RESOLVE_IN(ssl, member, symbol)
  ZELVAN_SSL_FUNCTIONS(ZELVAN_RESOLVE)
#undef ZELVAN_RESOLVE
  if (!missing.empty()) out.sslError = "trusted roots from a file: missing OpenSSL symbol " + missing;
}

#undef ZELVAN_RESOLVE_IN

Library load() {
  Library out;
  loadCurl(out);
  // RTLD_NOLOAD finds only copies already in the process, so OpenSSL is looked for only after
  // libcurl loaded.
  if (out.error.empty()) loadSsl(out);
  return out;
}

}  // namespace

const Library& library() {
  // The handles from dlopen are dropped on purpose (see the header): the
  // library stays loaded until the process ends.
  static const Library loaded = load();
  return loaded;
}

}  // namespace zelvan::client::http

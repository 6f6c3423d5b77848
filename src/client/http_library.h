// The HTTP stack, loaded on demand.
//
// zelvan links neither libcurl nor OpenSSL: most runs send no request, and
// loading libcurl with everything it depends on costs more than the rest of
// such a run. The first request loads libcurl with dlopen and resolves the
// functions listed below; the OpenSSL functions come from the copy libcurl
// itself brought in, never from a second one.
//
// <curl/curl.h> and the OpenSSL headers serve for types and constants only.
// Include this header from the client's sources alone: their include paths
// are private to the client layer.
//
// A function needed later is one more line in one of the lists, naming the
// table's member and the library's symbol; the member appears in the table
// and is resolved with the others. (libcurl's names would clash with the
// type-checking macros of <curl/curl.h>, hence its members drop "curl_".)
#pragma once

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>

// libcurl: every function the transport calls.
#define ZELVAN_CURL_FUNCTIONS(X)                   \
  X(global_init, curl_global_init)                 \
  X(easy_init, curl_easy_init)                     \
  X(easy_setopt, curl_easy_setopt)                 \
  X(easy_getinfo, curl_easy_getinfo)               \
  X(easy_cleanup, curl_easy_cleanup)               \
  X(easy_reset, curl_easy_reset)                   \
  X(easy_strerror, curl_easy_strerror)             \
  X(slist_append, curl_slist_append)               \
  X(slist_free_all, curl_slist_free_all)           \
  X(multi_init, curl_multi_init)                   \
  X(multi_cleanup, curl_multi_cleanup)             \
  X(multi_setopt, curl_multi_setopt)               \
  X(multi_add_handle, curl_multi_add_handle)       \
  X(multi_remove_handle, curl_multi_remove_handle) \
  X(multi_perform, curl_multi_perform)             \
  X(multi_poll, curl_multi_poll)                   \
  X(multi_info_read, curl_multi_info_read)         \
  X(multi_strerror, curl_multi_strerror)

// libcrypto: certificates and root stores (trusted roots of our own).
#define ZELVAN_CRYPTO_FUNCTIONS(X)              \
  X(d2i_X509, d2i_X509)                         \
  X(X509_free, X509_free)                       \
  X(X509_STORE_new, X509_STORE_new)             \
  X(X509_STORE_free, X509_STORE_free)           \
  X(X509_STORE_add_cert, X509_STORE_add_cert)   \
  X(X509_STORE_set_flags, X509_STORE_set_flags) \
  X(ERR_clear_error, ERR_clear_error)

// libssl: hooks on the TLS context libcurl prepares for each connection.
#define ZELVAN_SSL_FUNCTIONS(X)                     \
  X(SSL_CTX_set_cert_store, SSL_CTX_set_cert_store) \
  X(SSL_CTX_set_info_callback, SSL_CTX_set_info_callback)

namespace zelvan::client::http {

// NOLINTNEXTLINE(bugprone-macro-parentheses): `member` is the name being declared
#define ZELVAN_FUNCTION_POINTER(member, symbol) decltype(&::symbol) member = nullptr;

struct CurlApi {
  ZELVAN_CURL_FUNCTIONS(ZELVAN_FUNCTION_POINTER)
};

struct SslApi {
  ZELVAN_CRYPTO_FUNCTIONS(ZELVAN_FUNCTION_POINTER)
  ZELVAN_SSL_FUNCTIONS(ZELVAN_FUNCTION_POINTER)
};

#undef ZELVAN_FUNCTION_POINTER

struct Library {
  CurlApi curl;
  SslApi ssl;
  // Why libcurl cannot be used ("cannot load the HTTP library ..."); empty
  // when it loaded. Every request fails with it.
  std::string error;
  // Why the OpenSSL functions cannot be used; empty when they resolved.
  // Only requests that need them (trusted roots of our own) fail with it.
  std::string sslError;
};

// Loads the stack at the first call, once per process even when several
// threads ask at the same time; later calls return the same table.
//
// The library is never unloaded: connections pooled in thread-local handles
// may still be closed by libcurl code while threads and the process end,
// and OpenSSL registers exit handlers of its own; unloading the code under
// them would crash the exit. The process ends soon after its one command.
const Library& library();

}  // namespace zelvan::client::http

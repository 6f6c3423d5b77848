// libcurl is reached only through function pointers resolved at the first
// request; <curl/curl.h> and the OpenSSL headers serve for types and
// constants, nothing here links against either library.
#include "client/http.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <new>
#include <thread>

#include "base/strings.h"
#include "client/proxy.h"
#include "client/url.h"

namespace zelvan::client::http {

namespace {

constexpr long kConnectTimeoutMs = 30000;
constexpr long kKeepAliveSeconds = 30;
constexpr long kIdleConnectionSeconds = 90;
constexpr int kMaxRedirects = 10;
// Connection pools kept per thread: one per TLS trust in use, which in
// practice is one.
constexpr size_t kHandlesPerThread = 4;

std::atomic<long long> tlsHandshakeTimeoutMs{10000};

struct CurlApi {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_setopt) multi_setopt = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_strerror) multi_strerror = nullptr;
};

// The few OpenSSL functions needed to install a root store of our own, taken
// from the copy libcurl already loaded.
struct SslApi {
  decltype(&::d2i_X509) d2i_X509 = nullptr;
  decltype(&::X509_free) X509_free = nullptr;
  decltype(&::X509_STORE_new) X509_STORE_new = nullptr;
  decltype(&::X509_STORE_free) X509_STORE_free = nullptr;
  decltype(&::X509_STORE_add_cert) X509_STORE_add_cert = nullptr;
  decltype(&::X509_STORE_set_flags) X509_STORE_set_flags = nullptr;
  decltype(&::SSL_CTX_set_cert_store) SSL_CTX_set_cert_store = nullptr;
  decltype(&::SSL_CTX_set_info_callback) SSL_CTX_set_info_callback = nullptr;
  decltype(&::ERR_clear_error) ERR_clear_error = nullptr;
};

struct Stack {
  CurlApi curl;
  SslApi ssl;
  std::string error;     // why libcurl is unusable; empty when it loaded
  std::string sslError;  // why OpenSSL hooks (custom roots, handshake timeout) are unusable
};

template <class Fn>
bool resolve(void* lib, const char* name, Fn& fn, std::string& missing) {
  void* sym = dlsym(lib, name);
  if (sym == nullptr) {
    if (missing.empty()) missing = name;
    return false;
  }
  fn = reinterpret_cast<Fn>(sym);
  return true;
}

Stack loadStack() {
  Stack s;
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    s.error = std::string("cannot load the HTTP library libcurl.so.4: ") + (why != nullptr ? why : "unknown error");
    return s;
  }
  std::string missing;
  CurlApi& c = s.curl;
  resolve(lib, "curl_global_init", c.global_init, missing);
  resolve(lib, "curl_easy_init", c.easy_init, missing);
  resolve(lib, "curl_easy_setopt", c.easy_setopt, missing);
  resolve(lib, "curl_easy_getinfo", c.easy_getinfo, missing);
  resolve(lib, "curl_easy_cleanup", c.easy_cleanup, missing);
  resolve(lib, "curl_easy_reset", c.easy_reset, missing);
  resolve(lib, "curl_easy_strerror", c.easy_strerror, missing);
  resolve(lib, "curl_slist_append", c.slist_append, missing);
  resolve(lib, "curl_slist_free_all", c.slist_free_all, missing);
  resolve(lib, "curl_multi_init", c.multi_init, missing);
  resolve(lib, "curl_multi_cleanup", c.multi_cleanup, missing);
  resolve(lib, "curl_multi_setopt", c.multi_setopt, missing);
  resolve(lib, "curl_multi_add_handle", c.multi_add_handle, missing);
  resolve(lib, "curl_multi_remove_handle", c.multi_remove_handle, missing);
  resolve(lib, "curl_multi_perform", c.multi_perform, missing);
  resolve(lib, "curl_multi_poll", c.multi_poll, missing);
  resolve(lib, "curl_multi_info_read", c.multi_info_read, missing);
  resolve(lib, "curl_multi_strerror", c.multi_strerror, missing);
  if (!missing.empty()) {
    s.error = "cannot load the HTTP library libcurl.so.4: missing symbol " + missing;
    return s;
  }
  if (CURLcode rc = c.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    s.error = std::string("cannot initialise the HTTP library: ") + c.easy_strerror(rc);
    return s;
  }

  // RTLD_NOLOAD: only the copies libcurl brought in, never a second one.
  void* crypto = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
  void* ssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_NOLOAD);
  if (crypto == nullptr || ssl == nullptr) {
    s.sslError = "trusted roots from a file need libcurl built with OpenSSL 3";
    return s;
  }
  SslApi& o = s.ssl;
  missing.clear();
  resolve(crypto, "d2i_X509", o.d2i_X509, missing);
  resolve(crypto, "X509_free", o.X509_free, missing);
  resolve(crypto, "X509_STORE_new", o.X509_STORE_new, missing);
  resolve(crypto, "X509_STORE_free", o.X509_STORE_free, missing);
  resolve(crypto, "X509_STORE_add_cert", o.X509_STORE_add_cert, missing);
  resolve(crypto, "X509_STORE_set_flags", o.X509_STORE_set_flags, missing);
  resolve(crypto, "ERR_clear_error", o.ERR_clear_error, missing);
  resolve(ssl, "SSL_CTX_set_cert_store", o.SSL_CTX_set_cert_store, missing);
  resolve(ssl, "SSL_CTX_set_info_callback", o.SSL_CTX_set_info_callback, missing);
  if (!missing.empty()) s.sslError = "trusted roots from a file: missing OpenSSL symbol " + missing;
  return s;
}

// Loaded once per process; a function-local static is initialised exactly
// once even when several threads ask at the same time.
const Stack& stack() {
  static const Stack s = loadStack();
  return s;
}

// Typed wrappers: the options are passed through a C variadic function, so
// each value must have exactly the type the option expects.
void setLong(const CurlApi& c, CURL* h, CURLoption o, long v) { c.easy_setopt(h, o, v); }
void setText(const CurlApi& c, CURL* h, CURLoption o, const char* v) { c.easy_setopt(h, o, v); }
void setPtr(const CurlApi& c, CURL* h, CURLoption o, void* v) { c.easy_setopt(h, o, v); }
void setOff(const CurlApi& c, CURL* h, CURLoption o, curl_off_t v) { c.easy_setopt(h, o, v); }

// One transfer at a time per thread, driven through a multi handle that
// owns the connection pool. The pool is kept per TLS trust.
struct Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

class HandleCache {
 public:
  HandleCache() = default;
  HandleCache(const HandleCache&) = delete;
  HandleCache& operator=(const HandleCache&) = delete;
  ~HandleCache() {
    if (entries_.empty()) return;
    const CurlApi& c = stack().curl;
    for (auto& e : entries_) release(c, e.handles);
  }

  // The handles for one TLS trust, most recently used last.
  Handles get(const CurlApi& c, const std::string& key) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    if (it != entries_.end()) {
      std::rotate(it, it + 1, entries_.end());
      return entries_.back().handles;
    }
    Handles h{c.multi_init(), c.easy_init()};
    if (h.multi == nullptr || h.easy == nullptr) {
      release(c, h);
      return {};
    }
    c.multi_setopt(h.multi, CURLMOPT_MAXCONNECTS, static_cast<long>(std::thread::hardware_concurrency()) + 1);
    if (entries_.size() == kHandlesPerThread) {
      release(c, entries_.front().handles);
      entries_.erase(entries_.begin());
    }
    entries_.push_back({key, h});
    return h;
  }

 private:
  static void release(const CurlApi& c, Handles h) {
    if (h.easy != nullptr) c.easy_cleanup(h.easy);
    if (h.multi != nullptr) c.multi_cleanup(h.multi);
  }

  struct Entry {
    std::string key;
    Handles handles;
  };
  std::vector<Entry> entries_;
};

thread_local HandleCache handles;

std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// Everything that decides how a server's certificate is judged: connections
// and TLS sessions are only shared between requests with the same key.
std::string trustKey(const TlsConfig& tls, const std::string& certFile, const std::string& certDir) {
  switch (tls.trust) {
    case TlsTrust::Ignore:
      return "ignore";
    case TlsTrust::System:
      return "system\n" + certFile + "\n" + certDir;
    case TlsTrust::Roots:
      break;
  }
  std::string key = "roots";
  if (tls.roots) {
    for (const auto& der : *tls.roots) key += "\n" + std::to_string(der.size()) + ":" + der;
  }
  return key;
}

struct TlsContext {
  const SslApi* ssl;
  bool ownRoots;
  const std::vector<std::string>* roots;
};

void onTlsInfo(const SSL* ssl, int where, int ret);

// Called for every new TLS connection. Watches the handshake (for its
// timeout) and, with roots of our own, replaces the store curl prepared
// (empty: no CA file or directory is set) with one that holds exactly those
// roots. A root may be an intermediate: a chain is trusted as soon as it
// reaches any of them.
CURLcode prepareTls(CURL* /*handle*/, void* sslCtx, void* userData) {
  const auto* rc = static_cast<const TlsContext*>(userData);
  const SslApi& o = *rc->ssl;
  o.SSL_CTX_set_info_callback(static_cast<SSL_CTX*>(sslCtx), &onTlsInfo);
  if (!rc->ownRoots) return CURLE_OK;
  X509_STORE* store = o.X509_STORE_new();
  if (store == nullptr) return CURLE_OUT_OF_MEMORY;
  o.X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
  if (rc->roots != nullptr) {
    for (const auto& der : *rc->roots) {
      const auto* p = reinterpret_cast<const unsigned char*>(der.data());
      X509* cert = o.d2i_X509(nullptr, &p, static_cast<long>(der.size()));
      if (cert == nullptr) continue;
      // Bytes after the certificate make the block invalid as a whole.
      if (p == reinterpret_cast<const unsigned char*>(der.data()) + der.size()) o.X509_STORE_add_cert(store, cert);
      o.X509_free(cert);
    }
  }
  // Failed parses leave errors behind that would garble later TLS messages.
  o.ERR_clear_error();
  o.SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslCtx), store);  // takes ownership
  return CURLE_OK;
}

struct Transfer {
  Headers headers;
  std::string body;
  // The answer's Content-Length, when it gave one: room for the body is
  // made once rather than by doubling (which holds up to three times the
  // body while it grows).
  uint64_t announcedLength = 0;
  bool outOfMemory = false;
  // TLS handshakes seen by OpenSSL's info callback during this transfer.
  bool handshaking = false;
  std::chrono::steady_clock::time_point handshakeStart;
};

// The transfer this thread is driving: OpenSSL's info callback has no user
// pointer of its own, and runs on the thread that drives the transfer.
thread_local Transfer* currentTransfer = nullptr;

void onTlsInfo(const SSL* /*ssl*/, int where, int /*ret*/) {
  Transfer* t = currentTransfer;
  if (t == nullptr) return;
  if ((where & SSL_CB_HANDSHAKE_START) != 0 && !t->handshaking) {
    t->handshaking = true;
    t->handshakeStart = std::chrono::steady_clock::now();
  }
  if ((where & SSL_CB_HANDSHAKE_DONE) != 0) t->handshaking = false;
}

size_t onBody(char* data, size_t size, size_t count, void* userData) {
  auto* t = static_cast<Transfer*>(userData);
  try {
    if (t->body.empty() && t->announcedLength > size * count) {
      constexpr uint64_t kMaxReserve = uint64_t{256} << 20;  // a larger answer grows as it comes
      t->body.reserve(static_cast<size_t>(std::min(t->announcedLength, kMaxReserve)));
    }
    t->body.append(data, size * count);
  } catch (...) {
    t->outOfMemory = true;
    return 0;  // anything but the full count aborts the transfer
  }
  return size * count;
}

size_t onHeader(char* data, size_t size, size_t count, void* userData) {
  auto* t = static_cast<Transfer*>(userData);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  try {
    if (startsWith(line, "HTTP/")) {
      t->headers.clear();  // a new answer: an interim 1xx one or a proxy's came before
      t->announcedLength = 0;
    } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      if (!t->headers.empty()) t->headers.back().second += " " + std::string(trimSpace(line));
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimSpace(line.substr(colon + 1))));
      if (toLower(t->headers.back().first) == "content-length") {
        const std::string& v = t->headers.back().second;
        uint64_t n = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        t->announcedLength = ec == std::errc() && end == v.data() + v.size() ? n : 0;
      }
    }
  } catch (...) {
    t->outOfMemory = true;
    return 0;
  }
  return size * count;
}

bool isTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

bool validHeaderValue(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// "Get", "Post", ...: how a failed request names its method.
std::string opName(std::string_view method) {
  if (method.empty()) return "Get";
  return std::string(1, method[0]) + toLower(method.substr(1));
}

Error requestError(std::string_view op, std::string_view url, std::string_view detail) {
  return Error::msg(std::string(op) + " \"" + std::string(url) + "\": " + std::string(detail));
}

bool isSensitiveHeader(std::string_view name) {
  std::string n = toLower(name);
  return n == "authorization" || n == "www-authenticate" || n == "cookie" || n == "cookie2";
}

bool looksLikeIp(std::string_view host) {
  return host.find(':') != std::string_view::npos ||
         (!host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos);
}

struct Hop {
  long status = 0;
  Headers headers;
  std::string body;
  std::string location;  // absolute; empty when the answer is no redirect
};

struct HopRequest {
  std::string_view op;
  const std::string* method;
  const std::string* url;
  const Headers* headers;
  const std::optional<std::string_view>* body;
  const TlsConfig* tls;
  std::string certFile;
  std::string certDir;
  std::string proxy;
};

// Drives one transfer to its end. The TLS handshake of a new connection may
// take at most the handshake timeout; everything else is bounded only by
// the connect timeout (TCP) and not at all once connected.
CURLcode drive(const CurlApi& c, Handles h, Transfer& t, bool& timedOut, std::string& multiError) {
  if (CURLMcode mc = c.multi_add_handle(h.multi, h.easy); mc != CURLM_OK) {
    multiError = c.multi_strerror(mc);
    return CURLE_FAILED_INIT;
  }
  currentTransfer = &t;
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    CURLMcode mc = c.multi_perform(h.multi, &running);
    if (mc != CURLM_OK) {
      multiError = c.multi_strerror(mc);
      result = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg* msg = c.multi_info_read(h.multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h.easy) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    int waitMs = 1000;
    if (t.handshaking) {
      auto remaining =
          std::chrono::milliseconds(tlsHandshakeTimeoutMs.load()) -
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t.handshakeStart);
      if (remaining.count() <= 0) {
        timedOut = true;
        result = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      waitMs = static_cast<int>(std::min<long long>(waitMs, remaining.count()));
    }
    if (mc = c.multi_poll(h.multi, nullptr, 0, waitMs, nullptr); mc != CURLM_OK) {
      multiError = c.multi_strerror(mc);
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  currentTransfer = nullptr;
  c.multi_remove_handle(h.multi, h.easy);  // an unfinished transfer's connection is closed
  return result;
}

Result<Hop> performOnce(const Stack& st, Handles handles, const HopRequest& r) {
  const CurlApi& c = st.curl;
  CURL* h = handles.easy;
  c.easy_reset(h);

  char errorBuffer[CURL_ERROR_SIZE] = {0};
  Transfer t;

  setPtr(c, h, CURLOPT_ERRORBUFFER, errorBuffer);
  setText(c, h, CURLOPT_URL, r.url->c_str());
  setText(c, h, CURLOPT_PROTOCOLS_STR, "http,https");
  setLong(c, h, CURLOPT_NOSIGNAL, 1L);
  setLong(c, h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  setLong(c, h, CURLOPT_TCP_KEEPALIVE, 1L);
  setLong(c, h, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  setLong(c, h, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  setLong(c, h, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  setLong(c, h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  setLong(c, h, CURLOPT_FOLLOWLOCATION, 0L);
  // The proxy was chosen by us; "" means none, and no environment variable
  // is consulted by libcurl itself.
  setText(c, h, CURLOPT_PROXY, r.proxy.c_str());
  setText(c, h, CURLOPT_NOPROXY, "");
  setLong(c, h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  const std::string& method = *r.method;
  const auto& body = *r.body;
  static const char kEmpty[] = "";
  if (method == "HEAD") {
    setLong(c, h, CURLOPT_NOBODY, 1L);
  } else if (body || method == "POST" || method == "PUT" || method == "PATCH") {
    // Methods that carry a body announce even an empty one (Content-Length: 0).
    setPtr(c, h, CURLOPT_POSTFIELDS, body ? const_cast<char*>(body->data()) : const_cast<char*>(kEmpty));
    setOff(c, h, CURLOPT_POSTFIELDSIZE_LARGE, body ? static_cast<curl_off_t>(body->size()) : 0);
    if (method != "POST") setText(c, h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    setLong(c, h, CURLOPT_HTTPGET, 1L);
  } else {
    setText(c, h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  // libcurl's own defaults (Accept: */*, a form Content-Type for bodies,
  // Expect: 100-continue for large ones) are removed unless set by the caller.
  curl_slist* list = nullptr;
  bool listFailed = false;
  auto add = [&](const std::string& line) {
    curl_slist* next = c.slist_append(list, line.c_str());
    if (next == nullptr) {
      listFailed = true;
    } else {
      list = next;
    }
  };
  for (const auto& [name, value] : *r.headers) add(value.empty() ? name + ";" : name + ": " + value);
  for (const char* name : {"Accept", "Content-Type", "Expect"}) {
    if (findHeader(*r.headers, name) == nullptr) add(std::string(name) + ":");
  }
  setPtr(c, h, CURLOPT_HTTPHEADER, list);

  const bool decode = findHeader(*r.headers, "Accept-Encoding") == nullptr;
  if (decode) {
    setText(c, h, CURLOPT_ACCEPT_ENCODING, "gzip");
  } else {
    setLong(c, h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }

  setPtr(c, h, CURLOPT_WRITEDATA, &t);
  c.easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  setPtr(c, h, CURLOPT_HEADERDATA, &t);
  c.easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);

  const bool ownRoots = r.tls->trust == TlsTrust::Roots;
  if (ownRoots && !st.sslError.empty()) {
    c.slist_free_all(list);
    return requestError(r.op, *r.url, st.sslError);
  }
  switch (r.tls->trust) {
    case TlsTrust::Ignore:
      setLong(c, h, CURLOPT_SSL_VERIFYPEER, 0L);
      setLong(c, h, CURLOPT_SSL_VERIFYHOST, 0L);
      break;
    case TlsTrust::System:
      if (!r.certFile.empty()) setText(c, h, CURLOPT_CAINFO, r.certFile.c_str());
      if (!r.certDir.empty()) setText(c, h, CURLOPT_CAPATH, r.certDir.c_str());
      break;
    case TlsTrust::Roots:
      setText(c, h, CURLOPT_CAINFO, nullptr);
      setText(c, h, CURLOPT_CAPATH, nullptr);
      setLong(c, h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
      break;
  }
  TlsContext tlsContext{&st.ssl, ownRoots, r.tls->roots.get()};
  if (st.sslError.empty()) {
    setPtr(c, h, CURLOPT_SSL_CTX_DATA, &tlsContext);
    if (c.easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &prepareTls) != CURLE_OK && ownRoots) {
      c.slist_free_all(list);
      return requestError(r.op, *r.url, "trusted roots from a file need libcurl built with OpenSSL");
    }
  }

  if (listFailed) {
    c.slist_free_all(list);
    return requestError(r.op, *r.url, "out of memory");
  }
  bool timedOut = false;
  std::string multiError;
  CURLcode rc = drive(c, handles, t, timedOut, multiError);
  c.slist_free_all(list);
  if (rc != CURLE_OK) {
    std::string detail = timedOut                 ? "TLS handshake timeout"
                         : !multiError.empty()    ? multiError
                         : t.outOfMemory          ? "out of memory while reading the answer"
                         : errorBuffer[0] != '\0' ? errorBuffer
                                                  : c.easy_strerror(rc);
    return requestError(r.op, *r.url, detail);
  }

  Hop hop;
  c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &hop.status);
  char* location = nullptr;
  c.easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
  if (location != nullptr) hop.location = location;
  hop.body = std::move(t.body);
  hop.headers = std::move(t.headers);
  if (decode && findHeader(hop.headers, "Content-Encoding") != nullptr) {
    std::erase_if(hop.headers, [](const auto& kv) {
      std::string n = toLower(kv.first);
      return n == "content-encoding" || n == "content-length";
    });
  }
  return hop;
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

const std::string* findHeader(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && toLower(k) == toLower(name)) return &v;
  }
  return nullptr;
}

bool mayForwardCredentials(std::string_view from, std::string_view to) {
  UrlTarget a;
  UrlTarget b;
  if (!parseUrlTarget(from, a) || !parseUrlTarget(to, b)) return false;
  if (a.scheme == "https" && b.scheme != "https") return false;
  if (a.port != b.port || a.host.empty()) return false;
  if (a.host == b.host) return true;
  return !looksLikeIp(b.host) && endsWith(b.host, "." + a.host);
}

void setTlsHandshakeTimeoutForTesting(std::chrono::milliseconds timeout) { tlsHandshakeTimeoutMs = timeout.count(); }

Result<Reply> send(const Exchange& exchange) {
  std::string method = exchange.method.empty() ? "GET" : exchange.method;
  const std::string op = opName(method);
  if (!isToken(method)) return requestError(op, exchange.url, "invalid method " + quote(method));
  for (const auto& [name, value] : exchange.headers) {
    if (!isToken(name)) return requestError(op, exchange.url, "invalid header field name " + quote(name));
    if (!validHeaderValue(value)) {
      return requestError(op, exchange.url, "invalid header field value for " + quote(name));
    }
  }
  std::string scheme = toLower(urlScheme(exchange.url));
  if (scheme != "http" && scheme != "https") {
    return requestError(op, exchange.url, "unsupported protocol scheme " + quote(scheme));
  }
  UrlTarget first;
  if (!parseUrlTarget(exchange.url, first) || first.host.empty()) {
    return requestError(op, exchange.url, "no host in request URL");
  }

  const Stack& st = stack();
  if (!st.error.empty()) return Error::msg(st.error);

  HopRequest r;
  r.op = op;
  r.tls = &exchange.tls;
  if (exchange.tls.trust == TlsTrust::System) {
    r.certFile = envOrEmpty("SSL_CERT_FILE");
    r.certDir = envOrEmpty("SSL_CERT_DIR");
  }
  Handles h = handles.get(st.curl, trustKey(exchange.tls, r.certFile, r.certDir));
  if (h.easy == nullptr) return requestError(op, exchange.url, "cannot create an HTTP handle");

  const ProxyEnvironment proxies = ProxyEnvironment::fromProcess();
  std::string url = exchange.url;
  Headers headers = exchange.headers;
  std::optional<std::string_view> body = exchange.body;
  bool credentials = true;
  for (int redirects = 0;; ++redirects) {
    r.method = &method;
    r.url = &url;
    r.headers = &headers;
    r.body = &body;
    r.proxy = proxyForUrl(url, proxies);
    ZTRY(Hop hop, performOnce(st, h, r));
    if (!isRedirect(hop.status) || hop.location.empty()) {
      return Reply{hop.status, std::move(hop.headers), std::move(hop.body)};
    }
    if (redirects == kMaxRedirects) return requestError(op, url, "stopped after 10 redirects");
    if (hop.status != 307 && hop.status != 308) {
      if (method != "HEAD") method = "GET";
      if (body) {
        body.reset();
        std::erase_if(headers, [](const auto& kv) { return toLower(kv.first) == "content-type"; });
      }
    }
    if (credentials && !mayForwardCredentials(exchange.url, hop.location)) {
      credentials = false;
      std::erase_if(headers, [](const auto& kv) { return isSensitiveHeader(kv.first); });
    }
    url = std::move(hop.location);
  }
}

}  // namespace zelvan::client::http

// The transport: connection pools, one transfer through libcurl in named
// steps, and the redirect loop. libcurl and OpenSSL are reached through the
// function table of http_library.h only.
#include "client/http.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <random>
#include <thread>

#include "base/strings.h"
#include "client/http_library.h"
#include "client/proxy.h"
#include "client/retry.h"
#include "client/trace.h"
#include "client/url.h"

namespace zelvan::client::http {

namespace {

constexpr long kConnectTimeoutMs = 30000;
constexpr long kIdleConnectionSeconds = 90;
constexpr int kMaxRedirects = 10;
// Connection pools kept per thread: one per TLS trust in use, which in
// practice is one.
constexpr size_t kPoolsPerThread = 4;
// Room for an answer body of unknown length, at first.
constexpr uint64_t kFirstRoom = uint64_t{64} << 10;

// Settings that tests shorten.
std::atomic<long long> tlsHandshakeTimeoutMs{10000};
std::atomic<uint64_t> answerLimit{kAnswerLimit};
std::atomic<int> keepAliveIdleSeconds{60};
std::atomic<int> keepAliveIntervalSeconds{20};
std::atomic<int> keepAliveProbes{3};
// setRequestDeadline's, in steady-clock ticks; 0: none.
std::atomic<std::chrono::steady_clock::rep> requestDeadline{0};

// The time left until the request deadline in milliseconds (at least 1, as 0
// means no limit to libcurl), or 0 when there is none; at most `limit`
// when the request has a time limit of its own.
long millisecondsLeft(std::optional<std::chrono::milliseconds> limit) {
  const long own = limit ? std::max<long>(1, static_cast<long>(limit->count())) : 0;
  auto deadline = requestDeadline.load();
  if (deadline == 0) return own;
  auto left = std::chrono::steady_clock::duration(deadline) - std::chrono::steady_clock::now().time_since_epoch();
  const long shared =
      std::max<long>(1, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
  return own == 0 ? shared : std::min(own, shared);
}

// How an attempt that got no answer failed, for the decision to retry.
enum class Lost {
  Other,        // not worth another attempt (the time limit, TLS, the answer's size, ...)
  NothingSent,  // the connection was refused: the server saw nothing
  NoAnswer,     // the connection broke before any answer byte: the request may have been carried out
};

// A failed attempt: its text as every transport error reads, and how it failed.
class AttemptFailure : public ErrorInfo {
 public:
  AttemptFailure(std::string text, Lost lost) : text_(std::move(text)), lost_(lost) {}
  [[nodiscard]] std::string message() const override { return text_; }
  [[nodiscard]] Lost lost() const { return lost_; }

 private:
  std::string text_;
  Lost lost_;
};

// A uniform draw from [0, 1) for the backoff's jitter.
double jitterDraw() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

// ---- owners of libcurl handles ----------------------------------------------

struct EasyFree {
  void operator()(CURL* h) const { library().curl.easy_cleanup(h); }
};
struct MultiFree {
  void operator()(CURLM* m) const { library().curl.multi_cleanup(m); }
};
struct ListFree {
  void operator()(curl_slist* l) const { library().curl.slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyFree>;
using MultiHandle = std::unique_ptr<CURLM, MultiFree>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// One connection pool: the multi handle keeps the connections, the easy
// handle drives one transfer at a time through it. (The easy handle goes
// first when the pool is dropped: members end in reverse order.)
struct Pool {
  MultiHandle multi;
  EasyHandle easy;
};

// This thread's pools, one per TLS trust, most recently used last.
class PoolCache {
 public:
  Pool* get(const std::string& key) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    if (it != entries_.end()) {
      std::rotate(it, it + 1, entries_.end());
      return entries_.back().pool.get();
    }
    const CurlApi& c = library().curl;
    auto pool = std::make_unique<Pool>(Pool{MultiHandle(c.multi_init()), EasyHandle(c.easy_init())});
    if (!pool->multi || !pool->easy) return nullptr;
    c.multi_setopt(pool->multi.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(std::thread::hardware_concurrency()) + 1);
    if (entries_.size() == kPoolsPerThread) entries_.erase(entries_.begin());
    entries_.push_back({key, std::move(pool)});
    return entries_.back().pool.get();
  }

 private:
  struct Entry {
    std::string key;
    std::unique_ptr<Pool> pool;
  };
  std::vector<Entry> entries_;
};

thread_local PoolCache pools;

// ---- small helpers ----------------------------------------------------------

std::string envOrEmpty(const EnvLookup& env, std::string_view name) { return env(name).value_or(std::string()); }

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

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Typed wrappers: the options are passed through a C variadic function, so
// each value must have exactly the type the option expects.
void setLong(const CurlApi& c, CURL* h, CURLoption o, long v) { c.easy_setopt(h, o, v); }
void setText(const CurlApi& c, CURL* h, CURLoption o, const char* v) { c.easy_setopt(h, o, v); }
void setPtr(const CurlApi& c, CURL* h, CURLoption o, void* v) { c.easy_setopt(h, o, v); }
void setOff(const CurlApi& c, CURL* h, CURLoption o, curl_off_t v) { c.easy_setopt(h, o, v); }

// ---- TLS --------------------------------------------------------------------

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

// ---- one transfer -----------------------------------------------------------

// What one transfer collects while it runs.
struct Transfer {
  std::string statusLine;  // of the last answer
  Headers headers;
  std::string body;
  // The answer's Content-Length, when it gave one: room for the body is
  // made once rather than by doubling (which holds up to three times the
  // body while it grows), and a length over the limit ends the transfer
  // before its body is read.
  uint64_t announcedLength = 0;
  bool encoded = false;   // the answer has a Content-Encoding
  bool decoding = false;  // ... which libcurl undoes: the length is not the body's
  bool bodyStarted = false;
  uint64_t limit = kAnswerLimit;
  bool tooLarge = false;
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

// Returning anything but the full count ends the transfer at once.
size_t onBody(char* data, size_t size, size_t count, void* userData) {
  auto* t = static_cast<Transfer*>(userData);
  const size_t n = size * count;
  try {
    if (!t->bodyStarted) {
      t->bodyStarted = true;
      const bool lengthIsBody = !(t->encoded && t->decoding);
      if (lengthIsBody && t->announcedLength > t->limit) {
        t->tooLarge = true;
        return 0;
      }
      // Room is made once for an answer of known length (up to the limit:
      // pages a short answer never fills are never touched), so the body
      // is never copied while it arrives. Otherwise it starts at a power of
      // two, and doubling keeps it one: with a limit that is a power of two
      // too, the room never goes beyond the limit.
      const uint64_t room = lengthIsBody && t->announcedLength > n ? t->announcedLength : kFirstRoom;
      t->body.reserve(static_cast<size_t>(std::min(room, t->limit)));
    }
    if (n > t->limit - t->body.size()) {
      t->tooLarge = true;
      return 0;
    }
    t->body.append(data, n);
  } catch (...) {
    t->outOfMemory = true;
    return 0;
  }
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* userData) {
  auto* t = static_cast<Transfer*>(userData);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  try {
    if (startsWith(line, "HTTP/")) {
      t->statusLine = line;
      t->headers.clear();  // a new answer: an interim 1xx one or a proxy's came before
      t->announcedLength = 0;
      t->encoded = false;
    } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      if (!t->headers.empty()) t->headers.back().second += " " + std::string(trimSpace(line));
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimSpace(line.substr(colon + 1))));
      const std::string name = toLower(t->headers.back().first);
      const std::string& v = t->headers.back().second;
      if (name == "content-length") {
        uint64_t n = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        t->announcedLength = ec == std::errc() && end == v.data() + v.size() ? n : 0;
      } else if (name == "content-encoding" && !v.empty() && toLower(v) != "identity") {
        t->encoded = true;
      }
    }
  } catch (...) {
    t->outOfMemory = true;
    return 0;
  }
  return size * count;
}

// Every connection probes a silent peer: a server that vanished, or a
// network path that died, ends the request with an error instead of a hang,
// while a live server answers the probes and may take as long as it needs.
int onSocket(void* /*clientp*/, curl_socket_t fd, curlsocktype purpose) {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  const int on = 1;
  const int idle = keepAliveIdleSeconds.load();
  const int interval = keepAliveIntervalSeconds.load();
  const int probes = keepAliveProbes.load();
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  return CURL_SOCKOPT_OK;
}

// One request of a redirect chain, as it is sent.
struct Hop {
  std::string_view op;  // the first request's method, as errors name it
  std::string method;
  std::string url;
  Headers headers;
  std::optional<std::string_view> body;
  const TlsConfig* tls = nullptr;
  std::optional<std::chrono::milliseconds> timeout;  // of each attempt
  std::string certFile;                              // SSL_CERT_FILE / SSL_CERT_DIR with the system's trust
  std::string certDir;
  std::string proxy;
};

// The answer to one hop.
struct HopAnswer {
  long status = 0;
  std::string statusLine;  // "HTTP/1.1 200 OK"
  Headers headers;
  std::string body;
  std::string location;  // absolute; empty when the answer is no redirect
};

// Step: where to connect and how: URL, timeouts, HTTP version, proxy.
void setConnection(const CurlApi& c, CURL* h, const Hop& hop, char* errorBuffer) {
  setPtr(c, h, CURLOPT_ERRORBUFFER, errorBuffer);
  setText(c, h, CURLOPT_URL, hop.url.c_str());
  setText(c, h, CURLOPT_PROTOCOLS_STR, "http,https");
  setLong(c, h, CURLOPT_NOSIGNAL, 1L);
  setLong(c, h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  setLong(c, h, CURLOPT_TIMEOUT_MS, millisecondsLeft(hop.timeout));
  c.easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &onSocket);
  setLong(c, h, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  setLong(c, h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  setLong(c, h, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are ours (send)
  // The proxy was chosen by us; "" means none, and no environment variable
  // is consulted by libcurl itself.
  setText(c, h, CURLOPT_PROXY, hop.proxy.c_str());
  setText(c, h, CURLOPT_NOPROXY, "");
  setLong(c, h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

// Step: the method, and the body where there is one.
void setMethodAndBody(const CurlApi& c, CURL* h, const Hop& hop) {
  static const char kEmpty[] = "";
  const std::string& method = hop.method;
  const auto& body = hop.body;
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
}

// Step: the header lines. libcurl's own defaults (Accept: */*, a form
// Content-Type for bodies, Expect: 100-continue for large ones) are removed
// unless set by the caller. Empty when memory ran out.
HeaderList headerList(const CurlApi& c, const Headers& headers) {
  HeaderList list;
  auto add = [&](const std::string& line) {
    curl_slist* next = c.slist_append(list.get(), line.c_str());
    if (next == nullptr) return false;
    (void)list.release();  // the new list head owns the old nodes
    list.reset(next);
    return true;
  };
  for (const auto& [name, value] : headers) {
    std::string line = name;
    if (value.empty()) {
      line += ';';
    } else {
      line += ": ";
      line += value;
    }
    if (!add(line)) return nullptr;
  }
  for (const char* name : {"Accept", "Content-Type", "Expect"}) {
    if (findHeader(headers, name) == nullptr && !add(std::string(name) + ":")) return nullptr;
  }
  return list;
}

// Step: where the answer goes. Answers are decompressed unless the caller
// asked for an encoding itself.
void setAnswerSinks(const CurlApi& c, CURL* h, const Hop& hop, Transfer& t) {
  t.decoding = findHeader(hop.headers, "Accept-Encoding") == nullptr;
  if (t.decoding) {
    setText(c, h, CURLOPT_ACCEPT_ENCODING, "gzip");
  } else {
    setLong(c, h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }
  setPtr(c, h, CURLOPT_WRITEDATA, &t);
  c.easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  setPtr(c, h, CURLOPT_HEADERDATA, &t);
  c.easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
}

// Step: how the server's certificate is judged. `context` must outlive the
// transfer.
Status setTrust(const Library& lib, CURL* h, const Hop& hop, TlsContext& context) {
  const CurlApi& c = lib.curl;
  const bool ownRoots = hop.tls->trust == TlsTrust::Roots;
  if (ownRoots && !lib.sslError.empty()) return requestError(hop.op, hop.url, lib.sslError);
  switch (hop.tls->trust) {
    case TlsTrust::Ignore:
      setLong(c, h, CURLOPT_SSL_VERIFYPEER, 0L);
      setLong(c, h, CURLOPT_SSL_VERIFYHOST, 0L);
      break;
    case TlsTrust::System:
      if (!hop.certFile.empty()) setText(c, h, CURLOPT_CAINFO, hop.certFile.c_str());
      if (!hop.certDir.empty()) setText(c, h, CURLOPT_CAPATH, hop.certDir.c_str());
      break;
    case TlsTrust::Roots:
      setText(c, h, CURLOPT_CAINFO, nullptr);
      setText(c, h, CURLOPT_CAPATH, nullptr);
      setLong(c, h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
      break;
  }
  context = TlsContext{&lib.ssl, ownRoots, hop.tls->roots.get()};
  if (lib.sslError.empty()) {
    setPtr(c, h, CURLOPT_SSL_CTX_DATA, &context);
    if (c.easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &prepareTls) != CURLE_OK && ownRoots) {
      return requestError(hop.op, hop.url, "trusted roots from a file need libcurl built with OpenSSL");
    }
  }
  return Ok();
}

struct DriveResult {
  CURLcode code = CURLE_OK;
  bool handshakeTimedOut = false;
  std::string multiError;
};

// Step: drives the transfer to its end. The TLS handshake of a new
// connection may take at most the handshake timeout; everything else is
// bounded only by the connect timeout (TCP) and the keep-alive probes.
DriveResult drive(const CurlApi& c, Pool& pool, Transfer& t) {
  DriveResult r;
  CURLM* multi = pool.multi.get();
  CURL* easy = pool.easy.get();
  if (CURLMcode mc = c.multi_add_handle(multi, easy); mc != CURLM_OK) {
    r.multiError = c.multi_strerror(mc);
    r.code = CURLE_FAILED_INIT;
    return r;
  }
  currentTransfer = &t;
  bool done = false;
  while (!done) {
    int running = 0;
    CURLMcode mc = c.multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      r.multiError = c.multi_strerror(mc);
      r.code = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg* msg = c.multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        r.code = msg->data.result;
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
        r.handshakeTimedOut = true;
        r.code = CURLE_OPERATION_TIMEDOUT;
        break;
      }
      waitMs = static_cast<int>(std::min<long long>(waitMs, remaining.count()));
    }
    if (mc = c.multi_poll(multi, nullptr, 0, waitMs, nullptr); mc != CURLM_OK) {
      r.multiError = c.multi_strerror(mc);
      r.code = CURLE_FAILED_INIT;
      break;
    }
  }
  currentTransfer = nullptr;
  c.multi_remove_handle(multi, easy);  // an unfinished transfer's connection is closed
  return r;
}

// Why a transfer failed, most telling first.
std::string failureText(const CurlApi& c, const DriveResult& d, const Transfer& t, const char* errorBuffer) {
  if (d.handshakeTimedOut) return "TLS handshake timeout";
  if (!d.multiError.empty()) return d.multiError;
  if (t.tooLarge) return "the answer exceeds the size limit of " + byteSize(t.limit);
  if (t.outOfMemory) return "out of memory while reading the answer";
  if (errorBuffer[0] != '\0') return errorBuffer;
  return c.easy_strerror(d.code);
}

// Step: the answer of a finished transfer.
HopAnswer collectAnswer(const CurlApi& c, CURL* h, Transfer& t) {
  HopAnswer answer;
  c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  char* location = nullptr;
  c.easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
  if (location != nullptr) answer.location = location;
  answer.body = std::move(t.body);
  answer.statusLine = std::move(t.statusLine);
  answer.headers = std::move(t.headers);
  if (t.decoding && t.encoded) {
    std::erase_if(answer.headers, [](const auto& kv) {
      std::string n = toLower(kv.first);
      return n == "content-encoding" || n == "content-length";
    });
  }
  return answer;
}

// Sends one hop on the pool's handle and reads its whole answer.
Result<HopAnswer> performHop(const Library& lib, Pool& pool, const Hop& hop) {
  const CurlApi& c = lib.curl;
  CURL* h = pool.easy.get();
  c.easy_reset(h);

  char errorBuffer[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.limit = answerLimit.load();
  setConnection(c, h, hop, errorBuffer);
  setMethodAndBody(c, h, hop);
  HeaderList headers = headerList(c, hop.headers);
  if (!headers) return requestError(hop.op, hop.url, "out of memory");
  setPtr(c, h, CURLOPT_HTTPHEADER, headers.get());
  setAnswerSinks(c, h, hop, t);
  TlsContext tls{};
  ZCHECK(setTrust(lib, h, hop, tls));

  const auto started = std::chrono::steady_clock::now();
  const DriveResult d = drive(c, pool, t);
  if (d.code == CURLE_OK) return collectAnswer(c, h, t);
  std::string text = failureText(c, d, t, errorBuffer);
  Lost lost = Lost::Other;
  if (d.code == CURLE_OPERATION_TIMEDOUT && !d.handshakeTimedOut && hop.timeout &&
      std::chrono::steady_clock::now() - started >= *hop.timeout) {
    text = "no complete answer within the time limit of " + durationText(*hop.timeout);
  } else if (d.code == CURLE_COULDNT_CONNECT) {
    lost = Lost::NothingSent;
  } else if ((d.code == CURLE_GOT_NOTHING || d.code == CURLE_RECV_ERROR || d.code == CURLE_SEND_ERROR) &&
             t.statusLine.empty()) {
    lost = Lost::NoAnswer;
  }
  return Error::make<AttemptFailure>(std::string(hop.op) + " \"" + hop.url + "\": " + text, lost);
}

// Checks what libcurl would send unchecked or refuse with a vaguer message.
Status checkExchange(std::string_view op, const std::string& method, const Request& request, std::string_view url) {
  if (!isToken(method)) return requestError(op, url, "invalid method " + quote(method));
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name)) return requestError(op, url, "invalid header field name " + quote(name));
    if (!validHeaderValue(value)) {
      return requestError(op, url, "invalid header field value for " + quote(name));
    }
  }
  std::string scheme = toLower(urlScheme(url));
  if (scheme != "http" && scheme != "https") {
    return requestError(op, url, "unsupported protocol scheme " + quote(scheme));
  }
  UrlTarget first;
  if (!parseUrlTarget(url, first) || first.host.empty()) {
    return requestError(op, url, "no host in request URL");
  }
  return Ok();
}

// Turns `hop` into the request that follows a redirect answer, or fails
// when following would change what the request does.
Status followRedirect(std::string_view firstUrl, const ProxyEnvironment& proxies, HopAnswer& answer, Hop& hop,
                      bool& credentials) {
  if (answer.status != 307 && answer.status != 308) {
    const bool keepsMeaning = !hop.body && (hop.method == "GET" || hop.method == "HEAD");
    if (!keepsMeaning) {
      return requestError(hop.op, hop.url,
                          "redirect " + std::to_string(answer.status) + " to " + quote(answer.location) +
                              " not followed: the " + hop.method + " would be sent again as a GET" +
                              (hop.body ? " without its body" : ""));
    }
  }
  if (credentials && !mayForwardCredentials(firstUrl, answer.location)) {
    credentials = false;
    std::erase_if(hop.headers, [](const auto& kv) { return isSensitiveHeader(kv.first); });
  }
  hop.url = std::move(answer.location);
  hop.proxy = proxyForUrl(hop.url, proxies);
  return Ok();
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

void setRequestDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
  requestDeadline = deadline ? std::max<std::chrono::steady_clock::rep>(1, deadline->time_since_epoch().count()) : 0;
}

void setTlsHandshakeTimeoutForTesting(std::chrono::milliseconds timeout) { tlsHandshakeTimeoutMs = timeout.count(); }

void setAnswerLimitForTesting(uint64_t bytes) { answerLimit = bytes; }

void setKeepAliveForTesting(std::chrono::seconds idle, std::chrono::seconds interval, int probes) {
  keepAliveIdleSeconds = static_cast<int>(idle.count());
  keepAliveIntervalSeconds = static_cast<int>(interval.count());
  keepAliveProbes = probes;
}

namespace {

// One attempt: the request and the redirects it leads to, from `first`.
Result<Reply> attempt(const Library& lib, Pool& pool, const Hop& first, std::string_view url,
                      const ProxyEnvironment& proxies, Trace& trace) {
  Hop hop = first;
  bool credentials = true;
  for (int redirects = 0;; ++redirects) {
    trace.request(hop.method, hop.url, hop.headers, hop.body);
    Result<HopAnswer> sent = performHop(lib, pool, hop);
    if (!sent.ok()) trace.failure(sent.error().message());
    ZTRY(HopAnswer answer, std::move(sent));
    trace.answer(answer.statusLine, answer.headers, answer.body);
    if (!isRedirect(answer.status) || answer.location.empty()) {
      return Reply{answer.status, std::move(answer.headers), std::move(answer.body)};
    }
    if (redirects == kMaxRedirects) return requestError(hop.op, hop.url, "stopped after 10 redirects");
    ZCHECK(followRedirect(url, proxies, answer, hop, credentials));
  }
}

// The pause before the next attempt after an answer of `status`: its
// Retry-After, at most the time limit (a minute without one), or backoff.
std::chrono::milliseconds pauseAfter(const Reply& reply, int attemptNumber, const RequestLimits& limits) {
  if (const std::string* value = findHeader(reply.headers, "Retry-After")) {
    if (auto asked = parseRetryAfter(*value, std::chrono::system_clock::now())) {
      return std::min<std::chrono::milliseconds>(*asked, limits.timeout.value_or(std::chrono::minutes(1)));
    }
  }
  return backoffDelay(attemptNumber, jitterDraw());
}

}  // namespace

Result<Reply> send(const Request& request, std::string_view url, const TlsConfig& tls, const EnvLookup& env) {
  Hop hop;
  hop.method = request.method.empty() ? "GET" : request.method;
  const std::string op = opName(hop.method);
  hop.op = op;
  ZCHECK(checkExchange(op, hop.method, request, url));

  const Library& lib = library();
  if (!lib.error.empty()) return requestError(op, url, lib.error);

  hop.url = std::string(url);
  hop.headers = request.headers;
  if (request.body) hop.body = std::string_view(*request.body);
  hop.tls = &tls;
  hop.timeout = request.limits.timeout;
  if (tls.trust == TlsTrust::System) {
    hop.certFile = envOrEmpty(env, "SSL_CERT_FILE");
    hop.certDir = envOrEmpty(env, "SSL_CERT_DIR");
  }
  const ProxyEnvironment proxies = ProxyEnvironment::fromProcess();
  hop.proxy = proxyForUrl(hop.url, proxies);
  Pool* pool = pools.get(trustKey(tls, hop.certFile, hop.certDir));
  if (pool == nullptr) return requestError(op, url, "cannot create an HTTP handle");

  const RequestLimits& limits = request.limits;
  const int attempts = 1 + std::clamp(limits.retries, 0, 100);
  const bool repeatable = request.repeatable || hop.method == "GET" || hop.method == "HEAD";
  Trace trace = Trace::forExchange(request.headers, env("ZELVAN_DEBUG"));
  for (int n = 1;; ++n) {
    Result<Reply> reply = attempt(lib, *pool, hop, url, proxies, trace);
    std::chrono::milliseconds pause{0};
    std::string why;
    if (reply.ok()) {
      reply->attempts = n;
      if ((reply->status == 429 || reply->status == 503) && limits.onPushback) limits.onPushback();
      if (n == attempts || !retryableStatus(reply->status)) return reply;
      pause = pauseAfter(*reply, n, limits);
      why = statusText(reply->status);
    } else {
      const auto* failure = reply.error().as<AttemptFailure>();
      const bool again = failure != nullptr &&
                         (failure->lost() == Lost::NothingSent || (failure->lost() == Lost::NoAnswer && repeatable));
      if (n == attempts || !again) {
        if (n == 1) return reply.error();
        return Error::msg(reply.error().message() + "\nGave up after " + std::to_string(n) + " attempts.");
      }
      pause = backoffDelay(n, jitterDraw());
      why = reply.error().message();
    }
    trace.retry(n + 1, attempts, pause, why);
    std::this_thread::sleep_for(pause);
  }
}

namespace {

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(EnvLookup env) : env_(std::move(env)) {}
  Result<Reply> send(const Request& request, std::string_view url, const TlsConfig& tls) override {
    return http::send(request, url, tls, env_);
  }

 private:
  EnvLookup env_;
};

}  // namespace

std::shared_ptr<Transport> curlTransport(EnvLookup env) { return std::make_shared<CurlTransport>(std::move(env)); }

}  // namespace zelvan::client::http

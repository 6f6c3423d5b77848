/*
 * Connects to a host and completes a TLS handshake without verifying the peer. It returns the
 * issuer name, issuer common name and expiry date of each certificate the server sent. OpenSSL is
 * opened at run time with dlopen into a table of function pointers that api() builds once, and
 * every OpenSSL call goes through that table. probeTarget turns a host setting into a host and a
 * numeric port. fetchPeerCertificates then sets one steady-clock deadline for both connect and
 * handshake, which run on a non-blocking socket waited on with poll while SIGPIPE is ignored.
 */
#include "client/tls_probe.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "base/strings.h"
#include "client/url.h"

namespace zelvan::client {

namespace {

// The OpenSSL functions a probe calls. A function needed later is one more
// line, naming the table's member and the library's symbol.
#define ZELVAN_PROBE_SSL_FUNCTIONS(X)                 \
  X(TLS_client_method, TLS_client_method)             \
  X(SSL_CTX_new, SSL_CTX_new)                         \
  X(SSL_CTX_free, SSL_CTX_free)                       \
  X(SSL_CTX_set_verify, SSL_CTX_set_verify)           \
  X(SSL_new, SSL_new)                                 \
  X(SSL_free, SSL_free)                               \
  X(SSL_set_fd, SSL_set_fd)                           \
  X(SSL_ctrl, SSL_ctrl)                               \
  X(SSL_connect, SSL_connect)                         \
  X(SSL_get_error, SSL_get_error)                     \
  X(SSL_get_peer_cert_chain, SSL_get_peer_cert_chain) \
  X(SSL_shutdown, SSL_shutdown)

// Symbols looked up in libcrypto rather than libssl.
#define ZELVAN_PROBE_CRYPTO_FUNCTIONS(X)                    \
  X(OPENSSL_sk_num, OPENSSL_sk_num)                         \
  X(OPENSSL_sk_value, OPENSSL_sk_value)                     \
  X(X509_get_issuer_name, X509_get_issuer_name)             \
  X(X509_get0_notAfter, X509_get0_notAfter)                 \
  X(ASN1_TIME_to_tm, ASN1_TIME_to_tm)                       \
  X(X509_NAME_print_ex, X509_NAME_print_ex)                 \
  X(X509_NAME_get_index_by_NID, X509_NAME_get_index_by_NID) \
  X(X509_NAME_get_entry, X509_NAME_get_entry)               \
  X(X509_NAME_ENTRY_get_data, X509_NAME_ENTRY_get_data)     \
  X(ASN1_STRING_to_UTF8, ASN1_STRING_to_UTF8)               \
  X(CRYPTO_free, CRYPTO_free)                               \
  X(BIO_new, BIO_new)                                       \
  X(BIO_s_mem, BIO_s_mem)                                   \
  X(BIO_ctrl, BIO_ctrl)                                     \
  X(BIO_free, BIO_free)                                     \
  X(ERR_get_error, ERR_get_error)                           \
  X(ERR_error_string_n, ERR_error_string_n)                 \
  X(ERR_clear_error, ERR_clear_error)

// NOLINTNEXTLINE(bugprone-macro-parentheses): `member` is the name being declared
#define ZELVAN_PROBE_POINTER(member, symbol) decltype(&::symbol) member = nullptr;

// Holds one pointer per list entry, typed by decltype as the library's own declaration, and null
// until resolved. When error is non-empty, some pointers may be null, so callers check error
// before any call.
struct ProbeApi {
  ZELVAN_PROBE_SSL_FUNCTIONS(ZELVAN_PROBE_POINTER)
  ZELVAN_PROBE_CRYPTO_FUNCTIONS(ZELVAN_PROBE_POINTER)
  std::string error;  // why the functions cannot be used; empty when they resolved
};

#undef ZELVAN_PROBE_POINTER

template <class Fn>
void resolve(void* lib, const char* name, Fn& fn, std::string& missing) {
  void* sym = ::dlsym(lib, name);
  if (sym == nullptr) {
    if (missing.empty()) missing = name;
    return;
  }
  fn = reinterpret_cast<Fn>(sym);
}

ProbeApi load() {
  ProbeApi api;
  // The same sonames libcurl links: a process that also sends requests has
  // one OpenSSL, not two. Never unloaded (see http_library.h).
  void* ssl = ::dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
  // libcrypto is tried only once libssl has loaded. dlerror reports whichever dlopen failed,
  // though the message always names libssl.
  void* crypto = ssl != nullptr ? ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (ssl == nullptr || crypto == nullptr) {
    const char* why = ::dlerror();
    api.error = std::string("cannot load the TLS library libssl.so.3: ") + (why != nullptr ? why : "unknown error");
    return api;
  }
  std::string missing;
// The two lists are resolved against different handles: SSL functions from libssl, the rest from
// libcrypto.
#define ZELVAN_RESOLVE(member, symbol) resolve(ssl, #symbol, api.member, missing);
  ZELVAN_PROBE_SSL_FUNCTIONS(ZELVAN_RESOLVE)
#undef ZELVAN_RESOLVE
#define ZELVAN_RESOLVE(member, symbol) resolve(crypto, #symbol, api.member, missing);
  ZELVAN_PROBE_CRYPTO_FUNCTIONS(ZELVAN_RESOLVE)
#undef ZELVAN_RESOLVE
  if (!missing.empty()) api.error = "cannot load the TLS library libssl.so.3: missing symbol " + missing;
  return api;
}

const ProbeApi& api() {
  // A function-local static, so the load runs once even with concurrent callers. A failure is
  // cached as well, so a missing library is not tried again.
  static const ProbeApi loaded = load();
  return loaded;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, at least 0.
int millisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  // Capped at 60 s to fit poll's int timeout. waitFor loops, so longer deadlines still work.
  return left > 60'000 ? 60'000 : static_cast<int>(left);
}

std::string limitText(std::chrono::milliseconds limit) {
  // For example, 5000 gives "5s" and 1500 gives "1500ms".
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + "s";
  return std::to_string(limit.count()) + "ms";
}

std::string addressText(const ProbeTarget& target) {
  // A host with a colon is an IPv6 literal and is bracketed: "[::1]:443".
  if (target.host.find(':') != std::string::npos) return "[" + target.host + "]:" + target.port;
  return target.host + ":" + target.port;
}

bool isIpAddress(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Move-assignment swaps, so this object's old descriptor is closed when the moved-from object is
  // destroyed.
  Socket& operator=(Socket&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// Waits for `events` on fd; false when the deadline passed first.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // Poll returning 0 before the deadline only means the 60 s cap ran out, so it waits again.
    // EINTR also waits again with the time left.
    const int n = ::poll(&p, 1, millisLeft(deadline));
    if (n > 0) return true;
    if (n == 0 && Clock::now() >= deadline) return false;
    // On any other poll error, returning true lets the next step (getsockopt or SSL_connect)
    // report the real error.
    if (n < 0 && errno != EINTR) return true;  // let the next call report it
  }
}

Result<Socket> connectWithin(const ProbeTarget& target, Clock::time_point deadline, std::chrono::milliseconds limit) {
  const std::string where = addressText(target);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICSERV requires a numeric port, which probeTarget always produces.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found);
  if (rc != 0) {
    // For EAI_SYSTEM, the reason is in errno rather than in gai_strerror.
    const std::string why = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    return Error::msg("lookup " + target.host + ": " + why);
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  std::string failure = "no address";
  // Tries each resolved address in turn and reports the error of the last one that failed. A
  // deadline reached on any address ends the whole attempt.
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    Socket s(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    if (s.get() < 0) {
      failure = std::strerror(errno);
      continue;
    }
    int err = 0;
    if (::connect(s.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
      err = errno;
      // A non-blocking connect reports EINPROGRESS. The outcome is read from SO_ERROR once the
      // socket is writable. Any other error moves on to the next address.
      if (err == EINPROGRESS || err == EINTR) {
        if (!waitFor(s.get(), POLLOUT, deadline)) {
          return Error::msg("connect to " + where + ": no connection within " + limitText(limit));
        }
        socklen_t len = sizeof err;
        if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
    if (err == 0) return s;
    failure = std::strerror(err);
  }
  return Error::msg("connect to " + where + ": " + failure);
}

// The oldest error of OpenSSL's queue as text, the queue emptied.
std::string sslErrorText(const ProbeApi& ssl) {
  const unsigned long code = ssl.ERR_get_error();
  // Clearing the queue keeps stale entries from turning up in a later report. Returns "" when the
  // queue was empty.
  ssl.ERR_clear_error();
  if (code == 0) return "";
  char buf[256];
  ssl.ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

std::string nameText(const ProbeApi& ssl, const X509_NAME* name) {
  std::string text;
  BIO* bio = ssl.BIO_new(ssl.BIO_s_mem());
  if (bio == nullptr) return text;
  // RFC 2253, but UTF-8 shown as it is rather than as \XX escapes.
  if (ssl.X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) >= 0) {
    char* data = nullptr;
    const long n = ssl.BIO_ctrl(bio, BIO_CTRL_INFO, 0, &data);
    if (n > 0 && data != nullptr) text.assign(data, static_cast<size_t>(n));
  }
  ssl.BIO_free(bio);
  return text;
}

std::string commonName(const ProbeApi& ssl, const X509_NAME* name) {
  int last = -1;
  // Passing -1 starts the search at the first entry. The loop keeps the last commonName when there
  // are several.
  for (int at = -1; (at = ssl.X509_NAME_get_index_by_NID(name, NID_commonName, at)) >= 0;) last = at;
  if (last < 0) return "";
  const ASN1_STRING* data = ssl.X509_NAME_ENTRY_get_data(ssl.X509_NAME_get_entry(name, last));
  unsigned char* utf8 = nullptr;
  const int n = ssl.ASN1_STRING_to_UTF8(&utf8, data);
  std::string text;
  if (n > 0 && utf8 != nullptr) text.assign(reinterpret_cast<const char*>(utf8), static_cast<size_t>(n));
  // The UTF-8 buffer is allocated by OpenSSL and released with CRYPTO_free, given file and line as
  // the OPENSSL_free macro does.
  if (utf8 != nullptr) ssl.CRYPTO_free(utf8, __FILE__, __LINE__);
  return text;
}

PeerCertificate describe(const ProbeApi& ssl, const X509* cert) {
  PeerCertificate out;
  const X509_NAME* issuer = ssl.X509_get_issuer_name(cert);
  out.issuerName = nameText(ssl, issuer);
  out.issuerCommonName = commonName(ssl, issuer);
  std::tm tm{};
  // notAfter stays unset when the time cannot be converted. tm counts years from 1900 and months
  // from 0.
  if (ssl.ASN1_TIME_to_tm(ssl.X509_get0_notAfter(cert), &tm) == 1) {
    out.notAfter = std::chrono::year_month_day{std::chrono::year{tm.tm_year + 1900},
                                               std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                                               std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
  }
  return out;
}

// SIGPIPE ignored for the lifetime of the object: OpenSSL writes to the
// socket with write(2), and a server that hangs up must give an error, not
// end the process.
class NoSigpipe {
 public:
  NoSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // saved_ stays false if sigaction fails, so the destructor restores nothing. The disposition
    // is process-wide, not per thread.
    saved_ = ::sigaction(SIGPIPE, &ignore, &old_) == 0;
  }
  NoSigpipe(const NoSigpipe&) = delete;
  NoSigpipe& operator=(const NoSigpipe&) = delete;
  ~NoSigpipe() {
    if (saved_) ::sigaction(SIGPIPE, &old_, nullptr);
  }

 private:
  struct sigaction old_ {};
  bool saved_ = false;
};

Result<std::vector<PeerCertificate>> handshake(const ProbeApi& ssl, const ProbeTarget& target, int fd,
                                               Clock::time_point deadline, std::chrono::milliseconds limit) {
  const std::string where = "TLS handshake with " + addressText(target) + ": ";
  // The pointers are freed through the loaded table's functions, before the caller closes the
  // socket.
  std::unique_ptr<SSL_CTX, decltype(ssl.SSL_CTX_free)> ctx(ssl.SSL_CTX_new(ssl.TLS_client_method()), ssl.SSL_CTX_free);
  if (!ctx) return Error::msg(where + sslErrorText(ssl));
  // SSL_VERIFY_NONE lets the handshake finish even for an untrusted or expired chain, so such a
  // chain can still be described.
  ssl.SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  std::unique_ptr<SSL, decltype(ssl.SSL_free)> conn(ssl.SSL_new(ctx.get()), ssl.SSL_free);
  if (!conn || ssl.SSL_set_fd(conn.get(), fd) != 1) return Error::msg(where + sslErrorText(ssl));
  // SNI is sent only for names; an address literal is not sent as a server name.
  if (!isIpAddress(target.host)) {
    // SSL_set_tlsext_host_name, a macro over SSL_ctrl.
    ssl.SSL_ctrl(conn.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(target.host.c_str()));
  }
  for (;;) {
    // errno is reset so a system error from this SSL_connect is not confused with an older one.
    // WANT_READ and WANT_WRITE wait on the socket against the same deadline and then retry.
    errno = 0;
    const int rc = ssl.SSL_connect(conn.get());
    if (rc == 1) break;
    const int err = ssl.SSL_get_error(conn.get(), rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (!waitFor(fd, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
        return Error::msg(where + "no answer within " + limitText(limit));
      }
      continue;
    }
    const int sysErr = errno;
    std::string why = sslErrorText(ssl);
    // Prefers OpenSSL's queued error, then errno. With neither, the peer ended the handshake with
    // no error of its own.
    if (why.empty()) why = sysErr != 0 ? std::strerror(sysErr) : "the server closed the connection";
    return Error::msg(where + why);
  }

  std::vector<PeerCertificate> chain;
  // On the client side the chain holds the server's own certificate too.
  if (const auto* stack = reinterpret_cast<const OPENSSL_STACK*>(ssl.SSL_get_peer_cert_chain(conn.get()))) {
    const int n = ssl.OPENSSL_sk_num(stack);
    for (int i = 0; i < n; ++i) {
      chain.push_back(describe(ssl, static_cast<const X509*>(ssl.OPENSSL_sk_value(stack, i))));
    }
  }
  ssl.SSL_shutdown(conn.get());  // a courtesy; its outcome does not matter
  // Drops anything SSL_shutdown queued, so it cannot appear in a later report.
  ssl.ERR_clear_error();
  return chain;
}

}  // namespace

Result<ProbeTarget> probeTarget(std::string_view hostSetting) {
  const std::string url = baseUrlFromHost(hostSetting);
  auto fail = [&](const std::string& why) { return Error::msg("parse " + quote(url) + ": " + why); };
  const size_t colon = url.find(':');
  // The scheme must be followed by "://". It must start with a letter, followed only by letters,
  // digits, '+', '-' and '.'.
  if (colon == std::string::npos || url.compare(colon, 3, "://") != 0) return fail("missing host");
  for (size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) {
      return fail("invalid scheme");
    }
  }
  std::string_view authority = std::string_view(url).substr(colon + 3);
  // The path, query and fragment are cut first, then any user info up to the last '@'.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  ProbeTarget target;
  std::string_view port;
  // "[::1]:8443" gives host "::1" and port "8443". Text after ']' must start with ':'.
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    target.host = std::string(authority.substr(1, close - 1));
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return fail("invalid port " + quote(rest) + " after host");
      port = rest.substr(1);
    }
  } else {
    // Without brackets the first colon splits, so "a:b:c" has port "b:c" and fails as an invalid
    // port.
    const size_t c = authority.find(':');
    target.host = std::string(authority.substr(0, c));
    if (c != std::string_view::npos) port = authority.substr(c + 1);
  }
  if (target.host.empty()) return fail("missing host");
  for (const char c : target.host) {
    // Spaces, control characters and DEL are refused in the host.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
      return fail("invalid character " + quote(std::string(1, c)) + " in host name");
    }
  }
  // "host:" names no port, like "host".
  if (port.empty()) {
    target.port = "443";
    return target;
  }
  unsigned value = 0;
  for (const char c : port) {
    // Stopping once the value passes 65535 keeps the accumulation from overflowing; 70000 forces
    // the error below. "0" is refused. "00443" is accepted and stored as "443".
    if (c < '0' || c > '9' || value > 65535) {
      value = 70000;
      break;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return fail("invalid port " + quote(":" + std::string(port)) + " after host");
  target.port = std::to_string(value);
  return target;
}

Result<std::vector<PeerCertificate>> fetchPeerCertificates(const ProbeTarget& target, std::chrono::milliseconds limit) {
  const ProbeApi& ssl = api();
  if (!ssl.error.empty()) return Error::msg(ssl.error);
  // One deadline covers both phases: time spent connecting leaves less for the handshake.
  const Clock::time_point deadline = Clock::now() + limit;
  // The socket is declared after noSigpipe, so it is closed before SIGPIPE handling is restored.
  NoSigpipe noSigpipe;
  ZTRY(const Socket socket, connectWithin(target, deadline, limit));
  return handshake(ssl, target, socket.get(), deadline, limit);
}

}  // namespace zelvan::client

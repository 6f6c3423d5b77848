/*
 * Creates a throwaway self-signed TLS certificate: an EC P-256 key and a certificate that is its
 * own issuer and its own CA, written as two PEM files. OpenSSL objects sit in unique_ptrs bound to
 * OpenSSL's free functions, so every early return releases them. The key, the certificate and both
 * PEM texts are all built in memory first. Only after that succeeds is the directory made and the
 * files written, the key with mode 0600 and the certificate with 0644. Each OpenSSL failure
 * becomes an Error through opensslError.
 */
#include "sandbox/tls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fs/fs.h"

namespace zelvan::sandbox {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Appends the text of the earliest queued OpenSSL error, if any, cut to 255 characters by the
// buffer. It then clears the queue so the next failure does not report a stale entry.
Error opensslError(const std::string& what) {
  std::string text = "cannot make the TLS certificate: " + what;
  if (unsigned long code = ERR_get_error(); code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += std::string(": ") + buffer;
  }
  ERR_clear_error();
  return Error::msg(text);
}

Status addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are both the certificate itself; the "hash" key identifier also needs the
  // public key, which is set before any extension is added.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // X509_add_ext stores a copy, so the ExtPtr frees the original on both paths.
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) return opensslError(std::string("extension ") + value);
  return Ok();
}

template <class Write>
Result<std::string> toPem(Write write) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || !write(bio.get())) return opensslError("PEM encoding");
  char* data = nullptr;
  // The pointer refers into the BIO's own buffer, so it is copied into the string before the BIO
  // is freed.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

Result<std::string> makeDirectory(const std::string& dir) {
  if (!dir.empty()) {
    ZCHECK(fs::osFileSystem()->mkdirAll(dir, 0700));
    return dir;
  }
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X's in place, so the
  // pattern goes into a writable, NUL-terminated buffer.
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zelvan-sandbox-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return fs::pathError("mkdtemp", pattern, errno);
  return std::string(buffer.data());
}

}  // namespace

Result<CertificateFiles> makeSelfSignedCertificate(const std::string& dir) {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return opensslError("key generation");

  X509Ptr cert(X509_new());
  if (!cert) return opensslError("allocation");
  X509_set_version(cert.get(), 2);  // v3, for the extensions
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return opensslError("serial number");
  // Clearing the top bit keeps the 128-bit serial positive when read as a signed DER integer.
  serial[0] &= 0x7f;  // positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  if (bn == nullptr || BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) == nullptr) {
    BN_free(bn);
    return opensslError("serial number");
  }
  BN_free(bn);
  // Valid from one hour before now until 30 days (2,592,000 seconds) after it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("zelvan sandbox"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  // Its own root: clients trust exactly this certificate.
  ZCHECK(addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE"));
  ZCHECK(addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign"));
  ZCHECK(addExtension(cert.get(), NID_ext_key_usage, "serverAuth"));
  ZCHECK(addExtension(cert.get(), NID_subject_key_identifier, "hash"));
  ZCHECK(addExtension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1"));
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return opensslError("signing");

  ZTRY(std::string certPem, toPem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()) == 1; }));
  ZTRY(std::string keyPem, toPem([&](BIO* bio) {
         return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
       }));

  ZTRY(std::string target, makeDirectory(dir));
  CertificateFiles files{target + "/cert.pem", target + "/key.pem"};
  auto fs = fs::osFileSystem();
  ZCHECK(fs->writeFileAtomic(files.keyFile, keyPem, 0600));
  ZCHECK(fs->writeFileAtomic(files.certFile, certPem, 0644));
  return files;
}

}  // namespace zelvan::sandbox

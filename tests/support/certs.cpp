#include "support/certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace zelvan::test {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("test certificates: " + what); }

Key newKey() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (k == nullptr) fail("EC key generation failed");
  return Key(k);
}

void addExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
  if (ext == nullptr) fail("bad extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

struct CertParams {
  std::string commonName;
  bool ca = false;
  std::string subjectAltNames;  // leaf only
  long serial = 1;
};

// Signs with `issuerKey` under `issuer`'s name; a null issuer makes the
// certificate self-signed.
Cert makeCert(const CertParams& params, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
  Cert cert(X509_new());
  X509* x = cert.get();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), params.serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 60L * 60 * 24 * 30);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Zelvan Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(params.commonName.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : x, x, nullptr, nullptr, 0);
  addExtension(x, &ctx, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) addExtension(x, &ctx, NID_authority_key_identifier, "keyid:always");
  if (params.ca) {
    addExtension(x, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(x, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(x, &ctx, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(x, &ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(x, &ctx, NID_ext_key_usage, "serverAuth");
    addExtension(x, &ctx, NID_subject_alt_name, params.subjectAltNames);
  }
  if (X509_sign(x, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0) fail("signing failed");
  return cert;
}

template <class Write>
std::string toPem(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (write(bio) != 1) {
    BIO_free(bio);
    fail("PEM encoding failed");
  }
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

std::string certPem(X509* c) {
  return toPem([&](BIO* b) { return PEM_write_bio_X509(b, c); });
}

std::string keyPem(EVP_PKEY* k) {
  return toPem([&](BIO* b) { return PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr); });
}

void writeWhole(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) fail("cannot write " + path);
}

std::string makeTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zelvan-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) fail("cannot create a temporary directory");
  return pattern;
}

}  // namespace

TempDir::TempDir() : path_(makeTempDir()) {}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(std::string_view name, std::string_view content) const {
  std::string path = path_ + "/" + std::string(name);
  writeWhole(path, content);
  return path;
}

TestCerts::TestCerts(std::vector<std::string> extraDnsNames) : dir_(makeTempDir()) {
  static std::atomic<long> nextSerial{1000};
  const long serial = nextSerial.fetch_add(3);
  Key rootKey = newKey();
  Key interKey = newKey();
  Key leafKey = newKey();
  std::string sans = "IP:127.0.0.1,DNS:localhost";
  for (const auto& n : extraDnsNames) sans += ",DNS:" + n;

  Cert root =
      makeCert({"Zelvan Test Root " + std::to_string(serial), true, "", serial}, rootKey.get(), nullptr, nullptr);
  Cert inter = makeCert({"Zelvan Test Intermediate", true, "", serial + 1}, interKey.get(), root.get(), rootKey.get());
  Cert leaf = makeCert({"localhost", false, sans, serial + 2}, leafKey.get(), inter.get(), interKey.get());

  rootPem_ = certPem(root.get());
  intermediatePem_ = certPem(inter.get());
  leafPem_ = certPem(leaf.get());
  rootFile_ = writeFile("root.pem", rootPem_);
  intermediateFile_ = writeFile("intermediate.pem", intermediatePem_);
  leafFile_ = writeFile("leaf.pem", leafPem_);
  chainFile_ = writeFile("chain.pem", leafPem_ + intermediatePem_);
  keyFile_ = writeFile("leaf.key", keyPem(leafKey.get()));
}

TestCerts::~TestCerts() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

const TestCerts& TestCerts::shared() {
  static const TestCerts certs({"zelvan.test", "api.zelvan.test"});
  return certs;
}

std::string TestCerts::writeFile(std::string_view name, std::string_view content) const {
  std::string path = dir_ + "/" + std::string(name);
  writeWhole(path, content);
  return path;
}

}  // namespace zelvan::test

// Certificates made at test time: a root, an intermediate signed by it, and a
// server leaf signed by the intermediate, valid for 127.0.0.1, localhost and
// any extra DNS names. Everything is written as PEM into a temporary
// directory that lives as long as the object.
//
//   const TestCerts& certs = TestCerts::shared();
//   TestServer srv(TestServer::Https(certs));   // presents leaf + intermediate
//   deps.profile.ExternalTls = certs.rootFile();
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelvan::test {

class TestCerts {
 public:
  explicit TestCerts(std::vector<std::string> extraDnsNames = {});
  ~TestCerts();
  TestCerts(const TestCerts&) = delete;
  TestCerts& operator=(const TestCerts&) = delete;

  // One set made at the first call and kept for the whole test process
  // (key generation is the slow part).
  static const TestCerts& shared();

  [[nodiscard]] const std::string& dir() const { return dir_; }

  // PEM files.
  [[nodiscard]] const std::string& rootFile() const { return rootFile_; }
  [[nodiscard]] const std::string& intermediateFile() const { return intermediateFile_; }
  [[nodiscard]] const std::string& leafFile() const { return leafFile_; }
  [[nodiscard]] const std::string& chainFile() const { return chainFile_; }  // leaf, then intermediate
  [[nodiscard]] const std::string& keyFile() const { return keyFile_; }      // the leaf's private key

  // The same certificates as PEM text.
  [[nodiscard]] const std::string& rootPem() const { return rootPem_; }
  [[nodiscard]] const std::string& intermediatePem() const { return intermediatePem_; }
  [[nodiscard]] const std::string& leafPem() const { return leafPem_; }

  // Writes `content` to the file `name` in dir() and returns its path.
  [[nodiscard]] std::string writeFile(std::string_view name, std::string_view content) const;

 private:
  std::string dir_;
  std::string rootFile_, intermediateFile_, leafFile_, chainFile_, keyFile_;
  std::string rootPem_, intermediatePem_, leafPem_;
};

// A fresh temporary directory, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }
  // Writes `content` to `name` inside the directory; returns the full path.
  [[nodiscard]] std::string write(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

}  // namespace zelvan::test

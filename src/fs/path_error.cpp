/*
 * Builds the error values that file-system calls return, and a few FileSystem helpers layered on
 * its primitive calls. A PathError reads as "op path: reason", where the reason is the C library's
 * errno text with its first letter lowercased. readRegularFile checks in order: is it a directory,
 * its size, then its contents. createFile hands back a writer that keeps everything in memory and
 * passes it to writeFile only when closed. isNotExist recognises a PathError carrying ENOENT.
 */
#include <cctype>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "base/strings.h"
#include "fs/fs.h"

namespace zelvan::fs {

std::string errnoText(int code) {
  std::string text = std::generic_category().message(code);
  // The C library capitalises its texts; ours read as the tail of a sentence.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string PathError::message() const { return op_ + " " + path_ + ": " + errnoText(code_); }

Error pathError(std::string op, std::string path, int code) {
  return Error::make<PathError>(std::move(op), std::move(path), code);
}

std::string FileTooLargeError::message() const { return "read " + path_ + ": larger than " + byteSize(limit_); }

// The size is checked before reading, so an oversized file is refused without loading it. It is
// checked again afterwards, because the data read can exceed the size reported earlier if the file
// changed in between.
Result<std::string> FileSystem::readRegularFile(std::string_view path, uint64_t limit) {
  ZTRY(const bool dir, isDir(path));
  if (dir) return pathError("read", std::string(path), EISDIR);
  ZTRY(const uint64_t n, size(path));
  if (n > limit) return Error::make<FileTooLargeError>(std::string(path), limit);
  ZTRY(std::string data, readFile(path));
  if (data.size() > limit) return Error::make<FileTooLargeError>(std::string(path), limit);
  return data;
}

Status FileSystem::checkWritable(std::string_view path) {
  ZTRY(const uint32_t perm, permissions(path));
  // 0200 is the owner's write bit; only the permission bits are consulted here, not the identity
  // of the running process.
  if ((perm & 0200) == 0) return pathError("open", std::string(path), EACCES);
  return Ok();
}

Result<std::string> FileSystem::readInput(std::string_view path, uint64_t limit) {
  return readRegularFile(path, limit);
}

namespace {

class GatheringWriter final : public FileWriter {
 public:
  GatheringWriter(FileSystem& fs, std::string_view path, uint32_t perm, bool exclusive)
      : fs_(fs), path_(path), perm_(perm), exclusive_(exclusive) {}
  Status write(std::string_view text) override {
    data_.append(text);
    return Ok();
  }
  // Nothing reaches the file system before close; std::exchange leaves data_ empty, so a later
  // close would pass an empty string to writeFile.
  Status close() override { return fs_.writeFile(path_, std::exchange(data_, std::string()), perm_, exclusive_); }

 private:
  FileSystem& fs_;
  std::string path_;
  uint32_t perm_;
  bool exclusive_;
  std::string data_;
};

}  // namespace

Result<std::unique_ptr<FileWriter>> FileSystem::createFile(std::string_view path, uint32_t perm, bool exclusive) {
  return std::unique_ptr<FileWriter>(std::make_unique<GatheringWriter>(*this, path, perm, exclusive));
}

// True only for a PathError whose code is ENOENT; any other error, or another code, gives false.
bool isNotExist(const Error& error) {
  const auto* e = error.find<PathError>();
  return e != nullptr && e->code() == ENOENT;
}

}  // namespace zelvan::fs

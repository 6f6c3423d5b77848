// The operating system's file system (POSIX).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>

#include "fs/fs.h"

namespace zelvan::fs {

namespace {

// Retries the interrupted calls; returns 0 or an errno value.
int writeAll(int fd, std::string_view data) {
  // Continues after short writes from where the last one stopped; empty data writes nothing and
  // returns 0.
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// O_CLOEXEC is always added so no descriptor passes to a program started with exec. An open
// interrupted by a signal is retried, and on failure -1 comes back with errno set.
int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Owns one descriptor and closes it on destruction unless it is negative or close() already ran;
// it is not copyable, so the descriptor is closed once.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  // Closes now, reporting the error that a deferred write may only show here.
  int close() {
    const int fd = fd_;
    // Cleared first, so the destructor does not close it again even when this close fails.
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// A name for a temporary file beside `path` that no other writer picks.
std::string tempNameFor(const std::string& path) {
  // The atomic counter separates threads, the process id separates processes, and the tick
  // remainder adds variety. writeFileAtomic still opens with O_EXCL and tries another name on a
  // clash.
  static std::atomic<unsigned> counter{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return joinPath(dirName(path), "." + baseName(path) + ".tmp-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(counter.fetch_add(1)) + "-" +
                                     std::to_string(static_cast<unsigned long long>(ticks) % 1000000));
}

// lstat is used, so a symbolic link, even one to a directory, is unlinked and never followed.
// Names are gathered and the directory closed before recursing, so no stream stays open during the
// descent.
Status removeTree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // Missing counts as removed, here and at rmdir or unlink below, so an entry gone meanwhile is
    // no error.
    if (errno == ENOENT) return Ok();
    return pathError("lstat", path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return pathError("open", path, errno);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    const std::string prefix = path + "/";
    for (const std::string& name : names) ZCHECK(removeTree(prefix + name));
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return pathError("unlinkat", path, errno);
    return Ok();
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return pathError("unlinkat", path, errno);
  return Ok();
}

// Keeps the first error in status_. After it, writes return that error without writing, and
// close() reports it.
class OsFileWriter final : public FileWriter {
 public:
  OsFileWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Status write(std::string_view text) override {
    if (!status_.ok()) return status_;
    if (const int err = writeAll(fd_.get(), text)) status_ = pathError("write", path_, err);
    return status_;
  }
  Status close() override {
    if (fd_.get() < 0) return status_;
    const int err = fd_.close();
    // A write error wins over a close error; the descriptor is closed either way.
    if (status_.ok() && err != 0) status_ = pathError("close", path_, err);
    return status_;
  }

 private:
  Fd fd_;
  std::string path_;
  Status status_;
};

class OsFileSystem final : public FileSystem {
 public:
  Result<bool> exists(std::string_view path) override {
    const std::string p(path);
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) return true;
    // stat follows links, so a dangling link counts as absent; ENOTDIR means a file stands where
    // the path names a directory.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return pathError("stat", p, errno);
  }

  Result<bool> isDir(std::string_view path) override {
    ZTRY(struct stat st, statPath(path));
    return S_ISDIR(st.st_mode);
  }

  Result<uint64_t> size(std::string_view path) override {
    ZTRY(struct stat st, statPath(path));
    return static_cast<uint64_t>(st.st_size);
  }

  Result<std::vector<std::string>> listDir(std::string_view path) override {
    const std::string p(path);
    DIR* dir = ::opendir(p.c_str());
    if (dir == nullptr) {
      // Opening a file succeeds elsewhere and only reading its entries fails.
      if (errno == ENOTDIR) return pathError("readdirent", p, ENOTDIR);
      return pathError("open", p, errno);
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on error, setting errno only on error, so errno is
    // cleared first.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) return pathError("readdirent", p, err);
    return names;
  }

  Result<std::string> readFile(std::string_view path) override {
    const std::string p(path);
    Fd fd(openRetrying(p.c_str(), O_RDONLY));
    if (fd.get() < 0) return pathError("open", p, errno);
    std::string data;
    struct stat st {};
    // fstat on the open descriptor describes the very file opened. Only a regular file's size is a
    // useful reservation; anything else grows as it is read.
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) data.reserve(static_cast<size_t>(st.st_size));
    char buf[16384];
    for (;;) {
      const ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return pathError("read", p, errno);
      }
      if (n == 0) break;
      data.append(buf, static_cast<size_t>(n));
    }
    return data;
  }

  Result<std::string> readRegularFile(std::string_view path, uint64_t limit) override {
    const std::string p(path);
    // Not blocking: opening a pipe for reading would wait for a writer.
    Fd fd(openRetrying(p.c_str(), O_RDONLY | O_NONBLOCK));
    if (fd.get() < 0) return pathError("open", p, errno);
    struct stat st {};
    // Checks use fstat on the opened descriptor, so the file judged is the one read, and a device
    // or pipe is refused before anything is read.
    if (::fstat(fd.get(), &st) != 0) return pathError("stat", p, errno);
    // The directory test comes first, so a directory gets EISDIR rather than NotRegularFileError.
    if (S_ISDIR(st.st_mode)) return pathError("read", p, EISDIR);  // as readFile says it
    if (!S_ISREG(st.st_mode)) return Error::make<NotRegularFileError>(p);
    return readCapped(fd.get(), p, st, limit);
  }

  Result<std::string> readInput(std::string_view path, uint64_t limit) override {
    const std::string p(path);
    // Blocking: a named pipe is read once its writer has opened it, as any
    // reader of a pipe waits.
    Fd fd(openRetrying(p.c_str(), O_RDONLY));
    if (fd.get() < 0) return pathError("open", p, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return pathError("stat", p, errno);
    if (S_ISDIR(st.st_mode)) return pathError("read", p, EISDIR);
    // No kind check: a pipe, terminal or device is read until its end or until it passes limit.
    return readCapped(fd.get(), p, st, limit);
  }

  Status removeAll(std::string_view path) override { return removeTree(std::string(path)); }

  Status mkdirAll(std::string_view path, uint32_t perm) override {
    const std::string p(path);
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return Ok();
      return pathError("mkdir", p, ENOTDIR);
    }
    const std::string parent = dirName(p);
    // Parents are made first, recursively. For "/a/b/c" with only "/a" present, "/a/b" is made,
    // then "/a/b/c". The recursion stops at ".", at "/", or when dirName yields the path itself.
    if (parent != p && parent != "." && parent != "/") ZCHECK(mkdirAll(parent, perm));
    if (::mkdir(p.c_str(), static_cast<mode_t>(perm)) != 0) {
      const int err = errno;
      // Somebody else may have made it meanwhile.
      if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
      return pathError("mkdir", p, err);
    }
    return Ok();
  }

  Status writeFile(std::string_view path, std::string_view data, uint32_t perm, bool exclusive) override {
    const std::string p(path);
    // An exclusive open adds O_EXCL and never truncates; perm applies, less the umask, only when
    // the file is created.
    const int flags = O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC);
    Fd fd(openRetrying(p.c_str(), flags, static_cast<mode_t>(perm)));
    if (fd.get() < 0) return pathError("open", p, errno);
    if (const int err = writeAll(fd.get(), data)) return pathError("write", p, err);
    // Some file systems report a failed write only at close, so its error is returned.
    if (const int err = fd.close()) return pathError("close", p, err);
    return Ok();
  }

  // Opens at once, so an exclusive open fails here, not at close() as with FileSystem's default.
  // The writer then owns the descriptor and closes it on destruction if close() is never called.
  Result<std::unique_ptr<FileWriter>> createFile(std::string_view path, uint32_t perm, bool exclusive) override {
    std::string p(path);
    const int flags = O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC);
    const int fd = openRetrying(p.c_str(), flags, static_cast<mode_t>(perm));
    if (fd < 0) return pathError("open", p, errno);
    return std::unique_ptr<FileWriter>(std::make_unique<OsFileWriter>(fd, std::move(p)));
  }

  Status writeFileAtomic(std::string_view path, std::string_view data, uint32_t perm) override {
    std::string target(path);
    // Replace what a symbolic link points at, not the link itself.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      // When realpath fails, as for a dangling link, target stays the link path and the link
      // itself is replaced.
      if (char* real = ::realpath(target.c_str(), nullptr)) {
        target = real;
        std::free(real);  // NOLINT(cppcoreguidelines-no-malloc): realpath allocates with malloc
      }
    }

    std::string temp;
    int raw = -1;
    // Up to 100 names are tried; only EEXIST leads to a new name, and any other error stops at
    // once with errno left from that open.
    for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
      temp = tempNameFor(target);
      raw = openRetrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (raw < 0 && errno != EEXIST) break;
    }
    if (raw < 0) return pathError("open", temp, errno);
    Fd fd(raw);

    // One lambda, so any failed step falls through to the single unlink below. fsync comes before
    // rename so the name never points at contents not yet on disk.
    Status status = [&]() -> Status {
      // The mode is set explicitly: the umask must not widen or narrow it.
      if (::fchmod(fd.get(), static_cast<mode_t>(perm)) != 0) return pathError("chmod", temp, errno);
      if (const int err = writeAll(fd.get(), data)) return pathError("write", temp, err);
      if (::fsync(fd.get()) != 0) return pathError("sync", temp, errno);
      if (const int err = fd.close()) return pathError("close", temp, err);
      // rename replaces target atomically: a reader sees the old file or the new one, never a
      // partial one.
      if (::rename(temp.c_str(), target.c_str()) != 0) return pathError("rename", temp + " " + target, errno);
      return Ok();
    }();
    if (!status.ok()) {
      ::unlink(temp.c_str());
      return status;
    }
    // Make the rename itself durable; a failure here loses nothing already written.
    Fd dir(openRetrying(dirName(target).c_str(), O_RDONLY | O_DIRECTORY));
    if (dir.get() >= 0) ::fsync(dir.get());
    return Ok();
  }

  Status rename(std::string_view from, std::string_view to) override {
    const std::string f(from);
    const std::string t(to);
    if (::rename(f.c_str(), t.c_str()) != 0) return pathError("rename", f + " " + t, errno);
    return Ok();
  }

  Status chmod(std::string_view path, uint32_t perm) override {
    const std::string p(path);
    if (::chmod(p.c_str(), static_cast<mode_t>(perm)) != 0) return pathError("chmod", p, errno);
    return Ok();
  }

  Status checkWritable(std::string_view path) override {
    const std::string p(path);
    // Not blocking, not truncating: the open itself changes nothing.
    Fd fd(openRetrying(p.c_str(), O_WRONLY | O_NONBLOCK));
    if (fd.get() < 0) return pathError("open", p, errno);
    return Ok();
  }

  Result<uint32_t> permissions(std::string_view path) override {
    ZTRY(struct stat st, statPath(path));
    // Masks off the file-type bits, keeping the permission, setuid, setgid and sticky bits.
    return static_cast<uint32_t>(st.st_mode & 07777);
  }

 private:
  // Reads an open file to its end, failing once it holds more than `limit`
  // bytes: a regular file by its size before reading, anything (also a file
  // that grows meanwhile) as soon as a read passes the limit.
  static Result<std::string> readCapped(int fd, const std::string& p, const struct stat& st, uint64_t limit) {
    // With limit 10, a regular file of 11 bytes fails before any read. A pipe giving 8 then 5
    // bytes fails on the second read, since 8 + 5 = 13 > 10.
    std::string data;
    if (S_ISREG(st.st_mode)) {
      if (static_cast<uint64_t>(st.st_size) > limit) return Error::make<FileTooLargeError>(p, limit);
      data.reserve(static_cast<size_t>(st.st_size));
    }
    char buf[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return pathError("read", p, errno);
      }
      if (n == 0) break;
      // Checked before appending, so data never holds more than limit bytes.
      if (data.size() + static_cast<size_t>(n) > limit) return Error::make<FileTooLargeError>(p, limit);
      data.append(buf, static_cast<size_t>(n));
    }
    return data;
  }

  // Follows symbolic links; isDir, size and permissions share its "stat <path>: <reason>" error.
  static Result<struct stat> statPath(std::string_view path) {
    const std::string p(path);
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return pathError("stat", p, errno);
    return st;
  }
};

}  // namespace

std::shared_ptr<FileSystem> osFileSystem() { return std::make_shared<OsFileSystem>(); }

}  // namespace zelvan::fs

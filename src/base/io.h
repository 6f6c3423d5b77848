// Byte streams used for command output and input.
//
// Writer::write is one whole write: FdWriter hands the text to the kernel in a
// single write(2) where it can (looping only on short writes), so lines printed
// from several threads never interleave within a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zelvan::io {

class Writer {
 public:
  virtual ~Writer() = default;
  virtual Status write(std::string_view text) = 0;
};

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads everything up to the end of the stream.
  virtual Result<std::string> readAll() = 0;
  // Reads up to the end of the stream, but never more than `max` bytes: a
  // caller that allows n bytes asks for n + 1 to tell a longer input. The
  // default reads everything and cuts it; streams that may not end override
  // it.
  virtual Result<std::string> readUpTo(uint64_t max) {
    ZTRY(std::string all, readAll());
    if (all.size() > max) all.resize(static_cast<size_t>(max));
    return all;
  }
};

// Writes to a file descriptor (1 for standard output, 2 for standard error).
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Status write(std::string_view text) override;

 private:
  int fd_;
};

// Gathers many small pieces of output and hands them on to another writer in
// chunks of `capacity` bytes (64 KiB unless told otherwise), so that a large
// text never has to exist whole in memory. The first error of the target is
// kept: later output is dropped, and flush() (or status()) reports it. Nothing
// is written on destruction: a caller that gives up after an error leaves the
// rest unwritten, and one that succeeds calls flush().
class BufferedWriter : public Writer {
 public:
  static constexpr size_t kDefaultCapacity = size_t{64} << 10;

  explicit BufferedWriter(Writer& target, size_t capacity = kDefaultCapacity);
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;
  ~BufferedWriter() override = default;

  void put(std::string_view text) {
    if (text.size() <= capacity_ - used_) {
      if (!text.empty()) std::memcpy(buf_.get() + used_, text.data(), text.size());
      used_ += text.size();
    } else {
      putSlow(text);
    }
  }
  void put(char c) {
    if (used_ == capacity_) {
      putSlow(std::string_view(&c, 1));
    } else {
      buf_[used_++] = c;
    }
  }
  // `count` copies of c.
  void fill(char c, size_t count);
  // Writer: put(), then the error so far.
  Status write(std::string_view text) override {
    put(text);
    return status_;
  }
  // Hands what is gathered to the target; returns the first error seen.
  Status flush();
  [[nodiscard]] const Status& status() const { return status_; }

 private:
  void putSlow(std::string_view text);
  void drain();

  Writer& target_;
  std::unique_ptr<char[]> buf_;
  size_t capacity_;
  size_t used_ = 0;
  Status status_;
};

// Reads a file descriptor (0 for standard input) to its end.
class FdReader : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  Result<std::string> readAll() override;
  Result<std::string> readUpTo(uint64_t max) override;

 private:
  int fd_;
};

// Collects what is written; for tests and for capturing output.
class StringWriter : public Writer {
 public:
  Status write(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    data_.append(text);
    return Ok();
  }
  [[nodiscard]] std::string str() const {
    std::lock_guard<std::mutex> lock(mu_);
    return data_;
  }

 private:
  mutable std::mutex mu_;
  std::string data_;
};

// Serves a fixed text; an empty one is an empty input.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string data = {}) : data_(std::move(data)) {}
  Result<std::string> readAll() override { return std::exchange(data_, std::string()); }

 private:
  std::string data_;
};

Writer& stdoutWriter();
Writer& stderrWriter();
Reader& stdinReader();

// Opens /dev/null as each of the descriptors 0, 1 and 2 that is closed, so
// that the next file or connection the process opens never becomes its
// standard input, output or error by accident. Call first thing in main.
void openStandardDescriptors();

// Runs a program's `run(argc, argv)` and gives its status. Errors are values,
// but an allocation can still fail and a fault can still throw: an escaping
// exception ends as "Error: out of memory" or "Error: unexpected failure: ..."
// on standard error with status 1, never as an abort.
int runReportingExceptions(int (*run)(int, char**), int argc, char** argv);

// Ends the process with `status` once the C library's buffers are written,
// without taking it apart first (destructors of static objects, the
// libraries' exit handlers): the system takes back all it holds at once.
// Call last thing in main, when nothing is left to write. Builds that check
// for leaks at exit end the usual way, so that the check runs.
[[noreturn]] void exitProcess(int status);

}  // namespace zelvan::io

/*
 * Implements the byte streams and the process-level helpers around them. FdWriter and FdReader
 * loop over write(2) and read(2), retrying on EINTR. BufferedWriter copies small pieces into a
 * fixed buffer and passes it to its target when it fills or on flush(), keeping the target's first
 * error in status_. The remaining functions serve the entry point: they fill closed standard
 * descriptors, hand out one shared writer or reader per standard stream, print escaping exceptions
 * as "Error: ..." lines, and end the process.
 */
#include "base/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "base/strings.h"
#include "base/teardown.h"

namespace zelvan::io {

// Loops because write(2) may take fewer bytes than asked. For 10 bytes of which the first call
// takes 6, the second call writes the last 4. Any error other than EINTR returns at once, and the
// rest stays unwritten.
Status FdWriter::write(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::msg(std::string("write: ") + std::strerror(errno));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

BufferedWriter::BufferedWriter(Writer& target, size_t capacity)
    : target_(target),
      buf_(std::make_unique_for_overwrite<char[]>(capacity == 0 ? 1 : capacity)),
      capacity_(capacity == 0 ? 1 : capacity) {}

void BufferedWriter::drain() {
  if (used_ == 0) return;
  // Once status_ holds an error, the gathered bytes are dropped. used_ is still reset, so put
  // keeps accepting and discarding input.
  if (status_.ok()) status_ = target_.write(std::string_view(buf_.get(), used_));
  used_ = 0;
}

void BufferedWriter::putSlow(std::string_view text) {
  // Fill the buffer up, hand it on; a piece at least as large as the buffer
  // goes to the target directly.
  const size_t room = capacity_ - used_;
  // Only reached when text is longer than the room left, so copying `room` bytes stays inside
  // both. With capacity 8, used 5 and 12 bytes: 3 fill the buffer, 8 are drained, and the
  // remaining 9 (>= 8) go straight to the target. With 6 bytes instead, the last 3 are buffered.
  std::memcpy(buf_.get() + used_, text.data(), room);
  used_ = capacity_;
  text.remove_prefix(room);
  drain();
  if (text.size() >= capacity_) {
    if (status_.ok()) status_ = target_.write(text);
    return;
  }
  std::memcpy(buf_.get(), text.data(), text.size());
  used_ = text.size();
}

void BufferedWriter::fill(char c, size_t count) {
  while (count > 0) {
    if (used_ == capacity_) drain();
    // Each pass copies as many bytes as fit. A full buffer is drained first.
    const size_t n = std::min(count, capacity_ - used_);
    std::memset(buf_.get() + used_, c, n);
    used_ += n;
    count -= n;
  }
}

Status BufferedWriter::flush() {
  drain();
  return status_;
}

// UINT64_MAX as the limit means reading until the stream ends.
Result<std::string> FdReader::readAll() { return readUpTo(UINT64_MAX); }

Result<std::string> FdReader::readUpTo(uint64_t max) {
  std::string out;
  char buf[65536];
  while (out.size() < max) {
    // Each read asks for at most the bytes still allowed, so out never grows past max. With max 5,
    // one read of up to 5 bytes is made.
    const ssize_t n = ::read(fd_, buf, static_cast<size_t>(std::min<uint64_t>(sizeof buf, max - out.size())));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::msg(std::string("read: ") + std::strerror(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

void openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Only EBADF from F_GETFD means the descriptor is closed. An open descriptor, or any other
    // failure, is left alone. Going upward from 0 ensures the lower descriptors are already open.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is taken, which is `fd`: those below it are
    // open by now. Not close-on-exec: children inherit it as theirs.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // If open failed, the descriptor stays closed.
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

Writer& stdoutWriter() {
  // Function-local static, built on first use and shared by every caller.
  static FdWriter w(1);
  return w;
}

Writer& stderrWriter() {
  static FdWriter w(2);
  return w;
}

Reader& stdinReader() {
  static FdReader r(0);
  return r;
}

namespace {

// Writes without allocating where it can: memory is short when this runs.
int uncaught(std::string_view what, const char* detail = nullptr) {
  Writer& err = stderrWriter();
  (void)err.write("Error: ");
  (void)err.write(what);
  if (detail != nullptr) {
    (void)err.write(": ");
    // escapeControls allocates and may throw, so its failure is caught and shown as "?".
    try {
      (void)err.write(escapeControls(detail));
    } catch (...) {
      (void)err.write("?");
    }
  }
  (void)err.write("\n");
  return 1;
}

}  // namespace

int runReportingExceptions(int (*run)(int, char**), int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    return uncaught("out of memory");
  } catch (const std::length_error& e) {
    return uncaught("out of memory", e.what());
  } catch (const std::exception& e) {
    return uncaught("unexpected failure", e.what());
  } catch (...) {
    return uncaught("unexpected failure");
  }
}

void exitProcess(int status) {
  (void)std::fflush(nullptr);
#ifdef ZELVAN_CHECKED_AT_EXIT
  std::exit(status);  // NOLINT(concurrency-mt-unsafe): the process's last step
#else
  std::_Exit(status);
#endif
}

}  // namespace zelvan::io

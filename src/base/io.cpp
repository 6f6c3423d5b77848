#include "base/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zelvan::io {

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

Result<std::string> FdReader::readAll() { return readUpTo(UINT64_MAX); }

Result<std::string> FdReader::readUpTo(uint64_t max) {
  std::string out;
  char buf[65536];
  while (out.size() < max) {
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
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is taken, which is `fd`: those below it are
    // open by now. Not close-on-exec: children inherit it as theirs.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

Writer& stdoutWriter() {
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

}  // namespace zelvan::io

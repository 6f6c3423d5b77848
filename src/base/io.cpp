#include "base/io.h"

#include <unistd.h>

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

Result<std::string> FdReader::readAll() {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::msg(std::string("read: ") + std::strerror(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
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

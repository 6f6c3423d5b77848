/*
 * Moves the calling thread into a new network namespace, whose loopback starts down, and keeps a
 * datagram socket inside it for switching lo's IFF_UP flag; on failure why_ holds the reason and
 * control_ stays -1.
 */
#include "support/private_loopback.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelvan::test {

PrivateLoopback::PrivateLoopback() {
  if (::unshare(CLONE_NEWNET) != 0) {
    why_ = std::string("cannot create a network namespace: ") + std::strerror(errno);
    return;
  }
  control_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control_ < 0 || !setUp(true)) {
    why_ = std::string("cannot switch the namespace's loopback on: ") + std::strerror(errno);
    if (control_ >= 0) ::close(control_);
    control_ = -1;
  }
}

PrivateLoopback::~PrivateLoopback() {
  if (control_ >= 0) ::close(control_);
}

bool PrivateLoopback::setUp(bool up) const {
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  // The current flags are read first so that only IFF_UP changes.
  if (::ioctl(control_, SIOCGIFFLAGS, &req) != 0) return false;
  if (up) {
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
  } else {
    req.ifr_flags = static_cast<short>(req.ifr_flags & ~IFF_UP);
  }
  return ::ioctl(control_, SIOCSIFFLAGS, &req) == 0;
}

}  // namespace zelvan::test

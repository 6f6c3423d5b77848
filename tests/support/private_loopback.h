// A loopback interface of a test's own, which the test can switch off so
// that packets on established connections vanish without a FIN or a reset:
// a server that "disappears" the way a crashed machine or a dead network
// path does.
//
// Network namespaces are per thread: construct it on a thread of its own,
// and open both the server's and the client's sockets on that thread.
// Needs the right to create network namespaces (root); ok() tells.
#pragma once

#include <string>

namespace zelvan::test {

class PrivateLoopback {
 public:
  // Moves the calling thread into a new network namespace and switches its
  // loopback interface on.
  PrivateLoopback();
  ~PrivateLoopback();
  PrivateLoopback(const PrivateLoopback&) = delete;
  PrivateLoopback& operator=(const PrivateLoopback&) = delete;

  [[nodiscard]] bool ok() const { return control_ >= 0; }
  // Why the namespace could not be made, when !ok().
  [[nodiscard]] const std::string& why() const { return why_; }

  // Switches the namespace's loopback interface on or off; from any thread.
  bool setUp(bool up) const;

 private:
  int control_ = -1;  // a socket inside the namespace, for its interface flags
  std::string why_;
};

}  // namespace zelvan::test

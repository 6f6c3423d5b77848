// SIGINT and SIGTERM while apply sends its changes.
//
// While a Interrupts object lives, the first SIGINT or SIGTERM is only
// noted: the workers start no new request, those in flight finish, and the
// run reports what was and was not applied. A second one ends the process
// at once (exit 130 for SIGINT, 143 for SIGTERM), saying on standard error
// that the objects in flight may or may not have been saved. The previous
// handlers are restored when it ends.
#pragma once

#include <csignal>

namespace zelvan::cmd::apply {

class Interrupts {
 public:
  Interrupts();
  ~Interrupts();
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  // The first signal received, or 0.
  [[nodiscard]] static int received();
  // The exit status for a run the signal stopped: 128 + its number.
  [[nodiscard]] static int exitStatus() { return 128 + received(); }

  // Counts the requests in flight, for the message of a second signal.
  static void started();
  static void finished();

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

}  // namespace zelvan::cmd::apply

/*
 * Installs one handler for SIGINT and SIGTERM and keeps its state in two lock-free atomics. The
 * first signal is stored in firstSignal, which workers poll through received(). A later signal
 * ends the process at once, reporting the count that started and finished keep. The constructor
 * resets both atomics, so each new Interrupts starts with no signal recorded.
 */
#include "cmd/apply/interrupt.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

namespace zelvan::cmd::apply {

namespace {

std::atomic<int> firstSignal{0};
std::atomic<int> inFlight{0};
// Static values touched by a handler must be lock-free atomics; an atomic that needs a lock could
// deadlock if the signal arrived while the lock was held.
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

// Only async-signal-safe calls: write(2) and _exit(2).
void onSignal(int signal) {
  int expected = 0;
  // Only a signal arriving while firstSignal is 0 is stored. For any later signal the exchange
  // fails, and the process exits below.
  if (firstSignal.compare_exchange_strong(expected, signal)) {
    static const char kNote[] =
        "\nStopping: no new request is started; waiting for those in flight (interrupt again to stop at once).\n";
    (void)::write(STDERR_FILENO, kNote, sizeof kNote - 1);
    return;
  }
  char text[160] = "\nStopped at once: ";
  size_t n = std::strlen(text);
  int count = inFlight.load();
  char digits[12];
  size_t d = 0;
  // The count's digits are produced last first, with no formatting call, since formatting is not
  // async-signal-safe. For example, 42 gives '2' then '4', which are copied out reversed as "42".
  do {
    digits[d++] = static_cast<char>('0' + count % 10);
    count /= 10;
  } while (count > 0 && d < sizeof digits);
  while (d > 0) text[n++] = digits[--d];
  static const char kRest[] = " object(s) in flight may or may not have been saved. Run apply again to finish.\n";
  std::memcpy(text + n, kRest, sizeof kRest - 1);
  n += sizeof kRest - 1;
  (void)::write(STDERR_FILENO, text, n);
  ::_exit(128 + signal);
}

}  // namespace

Interrupts::Interrupts() {
  firstSignal = 0;
  inFlight = 0;
  struct sigaction action {};
  action.sa_handler = &onSignal;
  sigemptyset(&action.sa_mask);
  // With SA_RESTART, system calls the signal interrupts resume rather than failing with EINTR, so
  // workers waiting on a request keep going.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &oldInt_);
  ::sigaction(SIGTERM, &action, &oldTerm_);
}

Interrupts::~Interrupts() {
  ::sigaction(SIGINT, &oldInt_, nullptr);
  ::sigaction(SIGTERM, &oldTerm_, nullptr);
}

int Interrupts::received() { return firstSignal.load(); }

void Interrupts::started() { ++inFlight; }

void Interrupts::finished() { --inFlight; }

}  // namespace zelvan::cmd::apply

/*
 * Drives a program on a pseudo-terminal. The constructor opens the master side and forks a child
 * that makes the slave its controlling terminal and standard streams; the parent keeps the master,
 * and an optional standard-error pipe, nonblocking. type() writes keys to the master. pump() is
 * the only reader: it appends terminal output to raw_ and pipe output to err_, and waitFor() and
 * wait() call it in loops against one deadline. screen() derives the display from raw_ on each
 * call.
 */
#include "support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

namespace zelvan::test {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds left(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return ms.count() > 0 ? ms : std::chrono::milliseconds(0);
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

PtyRun::PtyRun(const std::string& program, const RunOptions& options, Options ptyOptions) {
  // O_NOCTTY keeps the test process from taking the terminal as its own; O_CLOEXEC keeps the
  // master out of any other program the test starts.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // Each early return leaves pid_ at -1, so started() reports false and the destructor only closes
  // descriptors.
  if (master < 0) return;
  char slaveName[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, slaveName, sizeof slaveName) != 0) {
    ::close(master);
    return;
  }
  int errPipe[2] = {-1, -1};
  if (ptyOptions.separateStderr && ::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(master);
    return;
  }

  // Everything the child needs is made before fork: it only calls
  // async-signal-safe functions.
  const ExecVectors exec(program, options);
  winsize size{};
  size.ws_row = ptyOptions.rows;
  size.ws_col = ptyOptions.cols;

  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(master);
    closeFd(errPipe[0]);
    closeFd(errPipe[1]);
    return;
  }
  // In the child, setsid() starts a session with no controlling terminal, so TIOCSCTTY can attach
  // the slave and the terminal's Ctrl-C reaches this process group as SIGINT.
  if (pid_ == 0) {
    ::setsid();
    int slave = ::open(slaveName, O_RDWR);
    // Exit status 127 marks a failed setup or exec, and wait() then returns 127.
    if (slave < 0) ::_exit(127);
    ::ioctl(slave, TIOCSCTTY, 0);
    ::ioctl(slave, TIOCSWINSZ, &size);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(errPipe[1] >= 0 ? errPipe[1] : slave, 2);
    // An extra open slave descriptor would keep pump() from ever seeing the terminal close.
    if (slave > 2) ::close(slave);
    // The test runner may ignore or block signals; the program gets the
    // defaults a shell would give it.
    for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
    ::execve(program.c_str(), exec.argv(), exec.envp());
    ::_exit(127);
  }
  // The parent drops the write end, so the pipe reads end of file once the program closes its
  // standard error; errPipe_ stays -1 without separateStderr.
  closeFd(errPipe[1]);
  errPipe_ = errPipe[0];
  master_ = master;
  masterOpen_ = true;
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  if (errPipe_ >= 0) ::fcntl(errPipe_, F_SETFL, ::fcntl(errPipe_, F_GETFL) | O_NONBLOCK);
}

PtyRun::~PtyRun() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  closeFd(master_);
  closeFd(errPipe_);
}

// Stops when all keys are written or the terminal is closed; on EAGAIN it waits up to 100 ms for
// room and retries, and on any other failure the rest of the keys is dropped.
void PtyRun::type(std::string_view keys) {
  while (!keys.empty() && masterOpen_) {
    ssize_t n = ::write(master_, keys.data(), keys.size());
    if (n > 0) {
      keys.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else {
      return;
    }
  }
}

bool PtyRun::pump(std::chrono::milliseconds timeout) {
  pollfd fds[2];
  nfds_t n = 0;
  int masterIdx = -1, errIdx = -1;
  if (masterOpen_) fds[masterIdx = static_cast<int>(n++)] = {master_, POLLIN, 0};
  if (errPipe_ >= 0) fds[errIdx = static_cast<int>(n++)] = {errPipe_, POLLIN, 0};
  if (n == 0) return false;
  int ready = ::poll(fds, n, static_cast<int>(timeout.count()));
  if (ready <= 0) return masterOpen_;
  char buf[4096];
  if (masterIdx >= 0 && (fds[masterIdx].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    // At most 4096 bytes per descriptor per call; callers loop until they have what they need.
    ssize_t got = ::read(master_, buf, sizeof buf);
    if (got > 0) {
      raw_.append(buf, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      masterOpen_ = false;  // EIO: every end of the terminal in the program is closed
    }
  }
  if (errIdx >= 0 && (fds[errIdx].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    ssize_t got = ::read(errPipe_, buf, sizeof buf);
    if (got > 0) {
      err_.append(buf, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      closeFd(errPipe_);
    }
  }
  return masterOpen_;
}

bool PtyRun::waitFor(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const std::string shown = screen();
    // The screen is checked before reading more, so text already received is found at once;
    // matched_ counts screen() characters, not raw_ bytes.
    if (size_t at = shown.find(text, matched_); at != std::string::npos) {
      matched_ = at + text.size();
      return true;
    }
    if (!masterOpen_ || left(deadline).count() == 0) return false;
    pump(left(deadline));
  }
}

int PtyRun::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  if (ended_) return status_;
  // Drains both outputs until they close or the deadline passes, then polls for the exit every 5
  // ms against the same deadline.
  const auto deadline = Clock::now() + timeout;
  while ((masterOpen_ || errPipe_ >= 0) && left(deadline).count() > 0) pump(left(deadline));
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && left(deadline).count() > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Not reaped in time, or waitpid failed: the program is killed and reaped, and status_ stays -1
  // and signal_ 0.
  if (done != pid_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    status = -1;
  }
  ended_ = true;
  // A normal exit sets status_; a signal sets signal_ and leaves status_ at -1; later calls return
  // the stored status_.
  if (status != -1 && WIFEXITED(status)) status_ = WEXITSTATUS(status);
  if (status != -1 && WIFSIGNALED(status)) signal_ = WTERMSIG(status);
  return status_;
}

std::string PtyRun::screen() const {
  std::string out;
  out.reserve(raw_.size());
  for (size_t i = 0; i < raw_.size(); ++i) {
    // Only a '\r' directly before '\n' is dropped: "a\r\nb\r" becomes "a\nb\r", so a lone carriage
    // return stays visible.
    if (raw_[i] == '\r' && i + 1 < raw_.size() && raw_[i + 1] == '\n') continue;
    out.push_back(raw_[i]);
  }
  return out;
}

}  // namespace zelvan::test

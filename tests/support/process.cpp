/*
 * Starts a program with fork and execve, with its standard streams on pipes. One reader thread per
 * Process feeds stdinText to the program and appends its output and error to Impl under mu,
 * signalling `changed` after each round. waitForLine() and wait() sleep on that condition
 * variable. wait() then polls waitpid until its deadline, kills the child on timeout, stops the
 * reader and copies both outputs into the cached RunResult. The destructor kills and reaps a child
 * that was never waited for.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

extern char** environ;

namespace zelvan::test {

namespace {

using Clock = std::chrono::steady_clock;

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Later sources win: inherited entries, then options.env, then PATH only when still unset, then
// the test process's sanitizer options only when unset. Example: inheritEnv false and env
// {HOME=/x} gives HOME=/x, the default PATH and any ASAN_OPTIONS the tests run with.
std::map<std::string, std::string> childEnvironment(const RunOptions& options) {
  std::map<std::string, std::string> env;
  auto inherit = [&env](const char* entry) {
    std::string_view text(entry);
    size_t eq = text.find('=');
    if (eq != std::string_view::npos) env.emplace(text.substr(0, eq), text.substr(eq + 1));
  };
  if (options.inheritEnv) {
    for (char** e = environ; *e != nullptr; ++e) inherit(*e);
  }
  for (const auto& [k, v] : options.env) env[k] = v;
  if (env.count("PATH") == 0) env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && env.count(name) == 0) env[name] = value;
  }
  return env;
}

}  // namespace

ExecVectors::ExecVectors(const std::string& program, const RunOptions& options) : argStore_{program} {
  argStore_.insert(argStore_.end(), options.args.begin(), options.args.end());
  for (const auto& [k, v] : childEnvironment(options)) envStore_.push_back(std::string(k).append("=").append(v));
  // argv_ and envp_ point into the stored strings, so these vectors must not change after
  // construction.
  for (auto& a : argStore_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  for (auto& e : envStore_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

struct Process::Impl {
  pid_t pid = -1;
  int inFd = -1;
  int outFd = -1;
  int errFd = -1;
  int wake[2] = {-1, -1};  // a byte here ends the reader thread
  std::string stdinText;
  std::thread reader;

  mutable std::mutex mu;
  std::condition_variable changed;
  std::string out;
  std::string err;
  bool outOpen = false;
  bool errOpen = false;

  bool reaped = false;
  RunResult result;

  // The reader thread: feeds standard input and collects both outputs until
  // they are closed or the thread is woken.
  void pump() {
    size_t written = 0;
    char buf[65536];
    for (;;) {
      pollfd fds[4];
      nfds_t n = 0;
      int outIdx = -1;
      int errIdx = -1;
      int inIdx = -1;
      {
        std::lock_guard lock(mu);
        // The loop lasts while either output is open; standard input still unwritten at that point
        // is closed below.
        if (!outOpen && !errOpen) break;
        if (outOpen) fds[outIdx = static_cast<int>(n++)] = {outFd, POLLIN, 0};
        if (errOpen) fds[errIdx = static_cast<int>(n++)] = {errFd, POLLIN, 0};
      }
      if (inFd >= 0) fds[inIdx = static_cast<int>(n++)] = {inFd, POLLOUT, 0};
      // The wake pipe is always the last entry, which is why its result is read at fds[n - 1].
      fds[n++] = {wake[0], POLLIN, 0};
      if (::poll(fds, n, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // A wake ends the thread even with output still in the pipes; that output is never
      // collected.
      if ((fds[n - 1].revents & POLLIN) != 0) break;
      auto drain = [&](int idx, int fd, std::string& into, bool& open) {
        // POLLHUP alone also leads to a read, which returns 0 and marks the stream closed.
        if (idx < 0 || (fds[idx].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
        ssize_t got = ::read(fd, buf, sizeof buf);
        std::lock_guard lock(mu);
        if (got > 0) {
          into.append(buf, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          open = false;
        }
      };
      drain(outIdx, outFd, out, outOpen);
      drain(errIdx, errFd, err, errOpen);
      changed.notify_all();
      if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
        // Partial writes advance `written`: with a 100000-byte text and a pipe that takes 65536
        // bytes, a later round continues from byte 65536.
        ssize_t w = ::write(inFd, stdinText.data() + written, stdinText.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // Closing stdin once everything is written gives the program end of input.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written >= stdinText.size()) closeFd(inFd);
      }
    }
    closeFd(inFd);
    std::lock_guard lock(mu);
    outOpen = errOpen = false;
    changed.notify_all();
  }

  void stopReader() {
    if (!reader.joinable()) return;
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wake[1], &byte, 1);
    reader.join();
  }

  void reap(int status) {
    reaped = true;
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  }
};

// On any pipe or fork failure pid stays -1: started() is false and wait() returns the default
// result.
Process::Process(const std::string& program, const RunOptions& options) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  auto closeAll = [&] {
    for (int* fds : {in, out, err, d.wake}) {
      closeFd(fds[0]);
      closeFd(fds[1]);
    }
  };
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
      ::pipe2(d.wake, O_CLOEXEC) != 0) {
    closeAll();
    return;
  }

  // Everything the child needs is made before fork: between fork and exec it
  // only calls async-signal-safe functions.
  const ExecVectors exec(program, options);

  d.pid = ::fork();
  if (d.pid < 0) {
    closeAll();
    return;
  }
  if (d.pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // No descriptor of the test process (listening sockets, other children's
    // pipes) leaks into the program.
    ::close_range(3, ~0U, 0);
    // The test runner may ignore or block signals; the program gets the
    // defaults a shell would give it.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU}) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Exit status 127 covers both a failed chdir and a failed execve.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
    ::execve(program.c_str(), exec.argv(), exec.envp());
    ::_exit(127);
  }
  // The parent must drop the child's pipe ends, or reads of output would never see end of stream
  // while the parent holds a write end.
  closeFd(in[0]);
  closeFd(out[1]);
  closeFd(err[1]);
  d.outFd = out[0];
  d.errFd = err[0];
  d.inFd = in[1];
  d.outOpen = d.errOpen = true;
  d.stdinText = options.stdinText;
  // An empty stdinText closes the pipe at once, so the program sees end of input immediately.
  if (d.stdinText.empty()) {
    closeFd(d.inFd);
  } else {
    ::fcntl(d.inFd, F_SETFL, ::fcntl(d.inFd, F_GETFL) | O_NONBLOCK);
  }
  // Writing into a pipe the program closed must fail, not end the tests.
  ::signal(SIGPIPE, SIG_IGN);
  ::fcntl(d.outFd, F_SETFL, ::fcntl(d.outFd, F_GETFL) | O_NONBLOCK);
  ::fcntl(d.errFd, F_SETFL, ::fcntl(d.errFd, F_GETFL) | O_NONBLOCK);
  d.reader = std::thread([&d] { d.pump(); });
}

Process::~Process() {
  Impl& d = *impl_;
  if (d.pid > 0 && !d.reaped) {
    ::kill(d.pid, SIGKILL);
    ::waitpid(d.pid, nullptr, 0);
  }
  d.stopReader();
  for (int* fd : {&d.inFd, &d.outFd, &d.errFd, &d.wake[0], &d.wake[1]}) closeFd(*fd);
}

bool Process::started() const { return impl_->pid > 0; }
int Process::pid() const { return impl_->pid; }

std::string Process::waitForLine(std::string_view prefix, std::chrono::milliseconds timeout) {
  Impl& d = *impl_;
  const auto deadline = Clock::now() + timeout;
  size_t start = 0;  // the first line not looked at yet
  auto find = [&]() -> std::optional<std::string> {
    // Only complete lines are tested, with the prefix at line start, and `start` carries across
    // wakeups so no line is scanned twice; "" comes back on timeout or when output closes without
    // a match.
    for (size_t nl; (nl = d.out.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (d.out.compare(start, prefix.size(), prefix) == 0) return d.out.substr(start, nl - start);
    }
    return std::nullopt;
  };
  std::unique_lock lock(d.mu);
  for (;;) {
    if (auto line = find()) return *line;
    if (!d.outOpen) return {};
    if (d.changed.wait_until(lock, deadline) == std::cv_status::timeout) return find().value_or("");
  }
}

void Process::signal(int sig) const {
  // Once the child is reaped, its pid may belong to another process, so no signal is sent.
  if (impl_->pid > 0 && !impl_->reaped) ::kill(impl_->pid, sig);
}

RunResult Process::wait(std::chrono::milliseconds timeout) {
  Impl& d = *impl_;
  if (d.pid <= 0) return d.result;
  if (!d.reaped) {
    const auto deadline = Clock::now() + timeout;
    {
      std::unique_lock lock(d.mu);
      // Waiting for both outputs to close first lets the reader collect everything the program
      // wrote; the same deadline then bounds the waitpid loop.
      d.changed.wait_until(lock, deadline, [&d] { return !d.outOpen && !d.errOpen; });
    }
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(d.pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (done == d.pid) {
      d.reap(status);
    } else {
      // On timeout the child is killed and reaped, so termSignal is SIGKILL and status is forced
      // to -1.
      d.result.timedOut = true;
      ::kill(d.pid, SIGKILL);
      ::waitpid(d.pid, &status, 0);
      d.reap(status);
      d.result.status = -1;
    }
    d.stopReader();
    std::lock_guard lock(d.mu);
    d.result.out = d.out;
    d.result.err = d.err;
  }
  // Later calls skip the waiting and return the cached result.
  return d.result;
}

std::string Process::out() const {
  std::lock_guard lock(impl_->mu);
  return impl_->out;
}

std::string Process::err() const {
  std::lock_guard lock(impl_->mu);
  return impl_->err;
}

RunResult runProcess(const std::string& program, const RunOptions& options) {
  Process process(program, options);
  return process.wait(options.timeout);
}

}  // namespace zelvan::test

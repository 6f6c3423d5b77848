#include "formats/jq.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// The library is reached only through dlsym. Its header defines one helper
// (jv_is_valid) that calls jv_get_kind directly, and an unoptimised build
// emits it, which would need the library at link time: the header's name is
// pointed at a function of ours that asks the loaded library instead.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage)
#define jv_get_kind zelvan_jq_header_get_kind
#include <jq.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <string>
#include <vector>

#include "base/dynamic_library.h"
#include "base/strings.h"

namespace zelvan::formats {

namespace {

constexpr const char* kJqName = "libjq.so.1";

// Every function of the library that the filter calls; one more is one more
// line, naming the table's member and the library's symbol.
#define ZELVAN_JQ_FUNCTIONS(X)                   \
  X(init, jq_init)                               \
  X(set_error_cb, jq_set_error_cb)               \
  X(compile, jq_compile)                         \
  X(start, jq_start)                             \
  X(next, jq_next)                               \
  X(halted, jq_halted)                           \
  X(get_error_message, jq_get_error_message)     \
  X(teardown, jq_teardown)                       \
  X(parse_sized, jv_parse_sized)                 \
  X(get_kind, jv_get_kind)                       \
  X(copy, jv_copy)                               \
  X(free, jv_free)                               \
  X(invalid_get_msg, jv_invalid_get_msg)         \
  X(string_value, jv_string_value)               \
  X(string_length_bytes, jv_string_length_bytes) \
  X(dump_string, jv_dump_string)

struct JqApi {
// NOLINTNEXTLINE(bugprone-macro-parentheses): `member` is the name being declared
#define ZELVAN_MEMBER(member, symbol) decltype(&::symbol) member = nullptr;
  ZELVAN_JQ_FUNCTIONS(ZELVAN_MEMBER)
#undef ZELVAN_MEMBER
  std::string error;  // why the library could not be loaded
};

JqApi load() {
  JqApi api;
  void* lib = dlopen(kJqName, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    api.error = std::string("cannot load the jq library ") + kJqName + ": " + (why != nullptr ? why : "unknown error");
    return api;
  }
  std::string missing;
#define ZELVAN_RESOLVE(member, symbol) resolveSymbol(lib, #symbol, api.member, missing);
  ZELVAN_JQ_FUNCTIONS(ZELVAN_RESOLVE)
#undef ZELVAN_RESOLVE
  if (!missing.empty())
    api.error = std::string("cannot load the jq library ") + kJqName + ": missing symbol " + missing;
  return api;
}

// The library stays loaded until the process ends (the handle is dropped).
const JqApi& jqApi() {
  static const JqApi loaded = load();
  return loaded;
}

// The text of a message value (taken over and freed); other values as JSON.
std::string messageText(const JqApi& api, jv msg) {
  std::string text;
  if (api.get_kind(msg) == JV_KIND_STRING) {
    text.assign(api.string_value(msg), static_cast<size_t>(api.string_length_bytes(api.copy(msg))));
    api.free(msg);
  } else {
    jv dumped = api.dump_string(msg, 0);
    text = api.string_value(dumped);
    api.free(dumped);
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void collectError(void* data, jv msg) {
  auto* messages = static_cast<std::string*>(data);
  const std::string text = messageText(jqApi(), msg);
  if (!messages->empty()) *messages += '\n';
  *messages += text;
}

// Whether the filter names a module (`import "x" as y;`, `include "x";`):
// the library would look for it in the file system, outside this program's
// file access, and version 1.6 aborts when no search path is set. The words
// count as the directive only where the library's scanner reads them as
// keywords: not in strings (nor their interpolations' strings), comments,
// field names (.import), variables ($import), formats (@import), qualified
// names (a::import) or object keys ({import: 1}).
bool namesModule(std::string_view text) {
  auto identChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::vector<int> interpolations;  // open parentheses within each open \( ... )
  bool inString = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (inString) {
      if (c == '\\' && i + 1 < text.size() && text[i + 1] == '(') {
        interpolations.push_back(0);
        inString = false;
        i += 2;
      } else if (c == '\\') {
        i += 2;
      } else {
        inString = c != '"';
        ++i;
      }
      continue;
    }
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '(' && !interpolations.empty()) {
      ++interpolations.back();
    } else if (c == ')' && !interpolations.empty()) {
      if (interpolations.back() == 0) {
        interpolations.pop_back();
        inString = true;
      } else {
        --interpolations.back();
      }
    } else if (identChar(c) && !(c >= '0' && c <= '9')) {
      const size_t start = i;
      while (i < text.size() && (identChar(text[i]) || (text[i] == ':' && i + 1 < text.size() && text[i + 1] == ':' &&
                                                        i + 2 < text.size() && identChar(text[i + 2])))) {
        i += text[i] == ':' ? 2 : 1;
      }
      const std::string_view word = text.substr(start, i - start);
      const char before = start > 0 ? text[start - 1] : ' ';
      size_t next = i;
      while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next])) != 0) ++next;
      const bool key = next < text.size() && text[next] == ':';
      if ((word == "import" || word == "include") && before != '.' && before != '$' && before != '@' && !key) {
        return true;
      }
      continue;
    }
    ++i;
  }
  return false;
}

// The process's environment without the variables a filter must not see
// (`env`, `$ENV`): ZELVAN_API_KEY, and any whose value holds a hidden text.
struct Environment {
  std::vector<std::string> entries;
  std::vector<char*> pointers;  // into entries, null-terminated

  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  explicit Environment(const std::vector<std::string>& hidden) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const size_t eq = entry.find('=');
      const std::string_view name = entry.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view() : entry.substr(eq + 1);
      if (name == "ZELVAN_API_KEY") continue;
      bool holds = false;
      for (const std::string& h : hidden) holds = holds || (!h.empty() && value.find(h) != std::string_view::npos);
      if (!holds) entries.emplace_back(entry);
    }
    for (std::string& entry : entries) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
  }
};

// Points the process's environment at `env` for as long as it lives. The
// filter is compiled before any request, while the process runs one thread.
class EnvironmentSwap {
 public:
  explicit EnvironmentSwap(Environment& env) : saved_(environ) { environ = env.pointers.data(); }
  EnvironmentSwap(const EnvironmentSwap&) = delete;
  EnvironmentSwap& operator=(const EnvironmentSwap&) = delete;
  ~EnvironmentSwap() { environ = saved_; }

 private:
  char** saved_;
};

// Resident bytes of a process, from /proc/<pid>/statm ("<size> <resident>
// ..." in pages; 0 when unknown). A kernel interface read with one system
// call, not a file of the user's.
uint64_t residentBytes(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/statm";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[128];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return 0;
  const std::string_view text(buf, static_cast<size_t>(n));
  const size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return 0;
  uint64_t pages = 0;
  const auto [end, ec] = std::from_chars(text.data() + blank + 1, text.data() + text.size(), pages);
  if (ec != std::errc()) return 0;
  return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

struct JqFilter::State {
  jq_state* jq = nullptr;
  // Messages the library reports while compiling; a member, so that the
  // callback's pointer stays valid as long as the state.
  std::string messages;
  // What the filter sees as its environment.
  Environment env;
  explicit State(const std::vector<std::string>& hidden) : env(hidden) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (jq != nullptr) jqApi().teardown(&jq);
  }
};

JqFilter::JqFilter(std::unique_ptr<State> state) : state_(std::move(state)) {}
JqFilter::JqFilter(JqFilter&&) noexcept = default;
JqFilter& JqFilter::operator=(JqFilter&&) noexcept = default;
JqFilter::~JqFilter() = default;

Result<JqFilter> JqFilter::compile(std::string_view expression, const std::vector<std::string>& hidden) {
  if (namesModule(expression)) {
    return Error::msg("jq: error: modules are not available: a filter cannot use import or include");
  }
  const JqApi& api = jqApi();
  if (!api.error.empty()) return Error::msg(api.error);
  auto state = std::make_unique<State>(hidden);
  // $ENV is read while compiling.
  const EnvironmentSwap swap(state->env);
  state->jq = api.init();
  if (state->jq == nullptr) return Error::msg("jq: cannot start the filter");
  api.set_error_cb(state->jq, collectError, &state->messages);
  const std::string text(expression);
  if (text.find('\0') != std::string::npos) return Error::msg("jq: error: the filter holds a NUL character");
  if (api.compile(state->jq, text.c_str()) == 0) {
    std::string why = state->messages.empty() ? "jq: error: the filter does not compile" : state->messages;
    return Error::msg(std::move(why));
  }
  return JqFilter(std::move(state));
}

namespace {

// The child's side of a run: filters `json` with `jq`, writes the results to
// `outFd` and an error's text to `errFd`, and ends the process (status 0 when
// the filter ran to its end, 1 after an error).
[[noreturn]] void failChild(int errFd, const std::string& text) {
  writeAll(errFd, text);
  ::_exit(1);
}

[[noreturn]] void runChild(const JqApi& api, jq_state* jq, std::string_view json, int outFd, int errFd) {
  jv input = api.parse_sized(json.data(), static_cast<int>(json.size()));
  if (api.get_kind(input) == JV_KIND_INVALID) {
    failChild(errFd, "jq: error: the answer is not JSON: " + messageText(api, api.invalid_get_msg(input)));
  }
  api.start(jq, input, 0);
  io::FdWriter fd(outFd);
  io::BufferedWriter w(fd);
  for (;;) {
    jv result = api.next(jq);
    const jv_kind kind = api.get_kind(result);
    if (kind == JV_KIND_INVALID) {
      jv msg = api.invalid_get_msg(result);
      if (api.get_kind(msg) == JV_KIND_NULL) {
        api.free(msg);
        break;
      }
      (void)w.flush();
      failChild(errFd, "jq: error: " + messageText(api, msg));
    }
    if (kind == JV_KIND_STRING) {
      w.put(std::string_view(api.string_value(result), static_cast<size_t>(api.string_length_bytes(api.copy(result)))));
      api.free(result);
    } else {
      jv dumped = api.dump_string(result, 0);
      w.put(std::string_view(api.string_value(dumped), static_cast<size_t>(api.string_length_bytes(api.copy(dumped)))));
      api.free(dumped);
    }
    w.put('\n');
    if (!w.status().ok()) ::_exit(1);
  }
  if (api.halted(jq) != 0) {
    jv msg = api.get_error_message(jq);
    if (api.get_kind(msg) != JV_KIND_NULL && api.get_kind(msg) != JV_KIND_INVALID) {
      (void)w.flush();
      failChild(errFd, "jq: error: " + messageText(api, msg));
    }
    api.free(msg);
  }
  ::_exit(w.flush().ok() ? 0 : 1);
}

// How often the child's memory is looked at.
constexpr std::chrono::milliseconds kMemoryCheckInterval{10};

// A pipe whose ends close with it.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) read = fds[0], write = fds[1];
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  [[nodiscard]] bool ok() const { return read >= 0; }
  void closeRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

}  // namespace

// The filter runs in a child process: the library has no bound of its own
// on memory (`[range(1e9)]` or `def f: [f]; f` grow until the system says
// no, and then it aborts) and reads the process's environment (`env`), so
// the child sees the filtered environment, and this process passes its
// results on, counting them against the output limit and watching the
// child's resident memory (every 10 ms) against the memory limit; either
// limit ends the child and the run with an error.
Status JqFilter::run(std::string_view json, io::Writer& out, const JqLimits& limits) const {
  const JqApi& api = jqApi();
  if (json.size() > static_cast<size_t>(INT_MAX)) return Error::msg("jq: error: the answer is too large for jq");
  Pipe results;
  Pipe errors;
  if (!results.ok() || !errors.ok()) return Error::msg("jq: error: cannot start the filter");
  const uint64_t base = residentBytes(::getpid());
  const pid_t pid = ::fork();
  if (pid < 0) return Error::msg("jq: error: cannot start the filter");
  if (pid == 0) {
    environ = state_->env.pointers.data();
    results.closeRead();
    errors.closeRead();
    runChild(api, state_->jq, json, results.write, errors.write);
  }
  results.closeWrite();
  errors.closeWrite();

  io::BufferedWriter w(out);
  std::string errorText;
  std::string failure;  // why this process ended the child
  uint64_t written = 0;
  std::string chunk(size_t{64} << 10, '\0');
  auto nextCheck = std::chrono::steady_clock::now();
  while (failure.empty() && (results.read >= 0 || errors.read >= 0)) {
    pollfd fds[2] = {{results.read, POLLIN, 0}, {errors.read, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(kMemoryCheckInterval.count()));
    if (ready < 0 && errno != EINTR) {
      failure = "jq: error: cannot read the filter's results";
      break;
    }
    for (int k = 0; k < 2 && ready > 0; ++k) {
      if (fds[k].fd < 0 || (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::read(fds[k].fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (k == 0) {
          results.closeRead();
        } else {
          errors.closeRead();
        }
        continue;
      }
      const std::string_view got(chunk.data(), static_cast<size_t>(n));
      if (k == 1) {
        if (errorText.size() < kJqErrorLimit) errorText.append(got.substr(0, kJqErrorLimit - errorText.size()));
        continue;
      }
      if (got.size() > limits.output - written) {
        // The whole lines that fit are written.
        const std::string_view fits = got.substr(0, static_cast<size_t>(limits.output - written));
        const size_t end = fits.rfind('\n');
        if (end != std::string_view::npos) w.put(fits.substr(0, end + 1));
        failure = "jq: error: the output is larger than " + byteSize(limits.output);
        break;
      }
      written += got.size();
      w.put(got);
      if (!w.status().ok()) failure = "write";
    }
    if (const auto now = std::chrono::steady_clock::now(); failure.empty() && now >= nextCheck) {
      nextCheck = now + kMemoryCheckInterval;
      const uint64_t resident = residentBytes(pid);
      if (resident > base && resident - base > limits.memory) {
        failure = "jq: error: the filter needs more than " + byteSize(limits.memory) + " of memory";
      }
    }
  }
  if (!failure.empty()) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (failure == "write") return w.status();
  ZCHECK(w.flush());
  if (!failure.empty()) return Error::msg(failure);
  if (WIFSIGNALED(status)) {
    return Error::msg("jq: error: the filter ended abnormally (signal " + std::to_string(WTERMSIG(status)) + ")");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Error::msg(errorText.empty() ? std::string("jq: error: the filter failed") : errorText);
  }
  return Ok();
}

}  // namespace zelvan::formats

// See the comment on the include of the library's header.
jv_kind zelvan_jq_header_get_kind(jv value) {
  const auto& api = zelvan::formats::jqApi();
  return api.get_kind != nullptr ? api.get_kind(value) : JV_KIND_INVALID;
}

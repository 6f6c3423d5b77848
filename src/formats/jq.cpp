#include "formats/jq.h"

#include <dlfcn.h>

// The library is reached only through dlsym. Its header defines one helper
// (jv_is_valid) that calls jv_get_kind directly, and an unoptimised build
// emits it, which would need the library at link time: the header's name is
// pointed at a function of ours that asks the loaded library instead.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage)
#define jv_get_kind zelvan_jq_header_get_kind
#include <jq.h>

#include <climits>
#include <string>

#include "base/dynamic_library.h"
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

}  // namespace

struct JqFilter::State {
  jq_state* jq = nullptr;
  // Messages the library reports while compiling; a member, so that the
  // callback's pointer stays valid as long as the state.
  std::string messages;
  State() = default;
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

Result<JqFilter> JqFilter::compile(std::string_view expression) {
  const JqApi& api = jqApi();
  if (!api.error.empty()) return Error::msg(api.error);
  auto state = std::make_unique<State>();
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

Status JqFilter::run(std::string_view json, io::Writer& out) const {
  const JqApi& api = jqApi();
  if (json.size() > static_cast<size_t>(INT_MAX)) return Error::msg("jq: error: the answer is too large for jq");
  jv input = api.parse_sized(json.data(), static_cast<int>(json.size()));
  if (api.get_kind(input) == JV_KIND_INVALID) {
    return Error::msg("jq: error: the answer is not JSON: " + messageText(api, api.invalid_get_msg(input)));
  }
  jq_state* jq = state_->jq;
  api.start(jq, input, 0);
  io::BufferedWriter w(out);
  for (;;) {
    jv result = api.next(jq);
    const jv_kind kind = api.get_kind(result);
    if (kind == JV_KIND_INVALID) {
      jv msg = api.invalid_get_msg(result);
      if (api.get_kind(msg) == JV_KIND_NULL) {
        api.free(msg);
        break;
      }
      ZCHECK(w.flush());
      return Error::msg("jq: error: " + messageText(api, msg));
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
    if (!w.status().ok()) return w.status();
  }
  if (api.halted(jq) != 0) {
    jv msg = api.get_error_message(jq);
    if (api.get_kind(msg) != JV_KIND_NULL && api.get_kind(msg) != JV_KIND_INVALID) {
      ZCHECK(w.flush());
      return Error::msg("jq: error: " + messageText(api, msg));
    }
    api.free(msg);
  }
  return w.flush();
}

}  // namespace zelvan::formats

// See the comment on the include of the library's header.
jv_kind zelvan_jq_header_get_kind(jv value) {
  const auto& api = zelvan::formats::jqApi();
  return api.get_kind != nullptr ? api.get_kind(value) : JV_KIND_INVALID;
}

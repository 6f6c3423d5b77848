// jq filters over a JSON text, for `api --jq`.
//
// The jq library is loaded with dlopen the first time a filter is compiled,
// as the HTTP stack is: most runs need neither, and linking it would make
// every start pay for it and for the regular-expression library it pulls in.
// Nothing of the library shows through this header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/result.h"

namespace zelvan::formats {

// The bounds of one run of a filter.
struct JqLimits {
  uint64_t memory = uint64_t{1} << 30;  // what the filter may hold beyond this process's own memory
  uint64_t output = uint64_t{1} << 30;  // bytes of results
};

// The most of an error text kept from a run.
inline constexpr size_t kJqErrorLimit = size_t{64} << 10;

class JqFilter {
 public:
  // Compiles `expression`; the error holds the library's messages. A filter
  // that names a module (import, include) is refused. The filter's
  // environment (`env`, `$ENV`) lacks ZELVAN_API_KEY and every variable whose
  // value holds one of the `hidden` texts (the profile's key).
  static Result<JqFilter> compile(std::string_view expression, const std::vector<std::string>& hidden = {});

  // Runs the filter over the JSON text `json` and writes each result on its
  // own line: a string as its raw text, any other value as compact JSON.
  // The first error of the filter ends the run; what came before it has
  // been written. A run whose results pass `limits.output` bytes ends with
  // an error after the whole lines within the limit; one that holds more
  // than `limits.memory` bytes ends with an error at once (results it had
  // made but not yet passed on are dropped).
  Status run(std::string_view json, io::Writer& out, const JqLimits& limits = {}) const;

  JqFilter(JqFilter&&) noexcept;
  JqFilter& operator=(JqFilter&&) noexcept;
  ~JqFilter();

 private:
  struct State;
  explicit JqFilter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zelvan::formats

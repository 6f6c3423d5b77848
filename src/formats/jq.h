// jq filters over a JSON text, for `api --jq`.
//
// The jq library is loaded with dlopen the first time a filter is compiled,
// as the HTTP stack is: most runs need neither, and linking it would make
// every start pay for it and for the regular-expression library it pulls in.
// Nothing of the library shows through this header.
#pragma once

#include <memory>
#include <string_view>

#include "base/io.h"
#include "base/result.h"

namespace zelvan::formats {

class JqFilter {
 public:
  // Compiles `expression`; the error holds the library's messages.
  static Result<JqFilter> compile(std::string_view expression);

  // Runs the filter over the JSON text `json` and writes each result on its
  // own line: a string as its raw text, any other value as compact JSON.
  // The first error of the filter ends the run; what came before it has
  // been written.
  Status run(std::string_view json, io::Writer& out) const;

  JqFilter(JqFilter&&) noexcept;
  JqFilter& operator=(JqFilter&&) noexcept;
  ~JqFilter();

 private:
  struct State;
  explicit JqFilter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zelvan::formats

// Result<T>: a value or an Error. Status is Result<void>.
//
// Usage:
//   Result<int> parse(std::string_view);
//   ZTRY(auto n, parse(text));        // declares n, or returns the error
//   ZCHECK(doSomething());            // returns the error of a Status/Result
#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include "base/error.h"

namespace zelvan {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}     // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {  // NOLINT(google-explicit-constructor)
    assert(std::get<1>(v_));
  }

  [[nodiscard]] bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  [[nodiscard]] const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  [[nodiscard]] const Error& error() const { return error_; }

 private:
  Error error_;
};

using Status = Result<void>;

inline Status Ok() { return {}; }

}  // namespace zelvan

#define ZELVAN_CONCAT_INNER(a, b) a##b
#define ZELVAN_CONCAT(a, b) ZELVAN_CONCAT_INNER(a, b)

// ZTRY(decl, expr): evaluates expr (a Result<T>); on error returns the error
// from the enclosing function, else declares `decl` from the value.
// `tmp` and `decl` name a variable and declare one: no parentheses there.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ZTRY(decl, expr) ZTRY_IMPL(ZELVAN_CONCAT(ztry_result_, __LINE__), decl, expr)
#define ZTRY_IMPL(tmp, decl, expr)   \
  auto tmp = (expr);                 \
  if (!tmp.ok()) return tmp.error(); \
  decl = std::move(tmp).value()
// NOLINTEND(bugprone-macro-parentheses)

// ZCHECK(expr): evaluates expr (a Status or Result); returns its error if any.
#define ZCHECK(expr)                                         \
  do {                                                       \
    auto&& zcheck_result_ = (expr);                          \
    if (!zcheck_result_.ok()) return zcheck_result_.error(); \
  } while (false)

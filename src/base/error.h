// Errors as values.
//
// An Error is a cheap, shareable handle to an immutable ErrorInfo. Concrete
// error kinds derive from ErrorInfo; callers recognise them with as<T>() (the
// outermost error only) or find<T>() (the whole chain of wrapped errors, like
// errors.As in other languages). A default-constructed Error means "no error".
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace zelvan {

class ErrorInfo {
 public:
  virtual ~ErrorInfo() = default;
  // The text printed after "Error: ".
  [[nodiscard]] virtual std::string message() const = 0;
  // The wrapped error, if this error wraps one.
  [[nodiscard]] virtual const class Error* unwrap() const { return nullptr; }
};

class Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorInfo> info) : info_(std::move(info)) {}

  // A plain error whose text is `message`.
  static Error msg(std::string message);

  template <class T, class... Args>
  static Error make(Args&&... args) {
    return Error(std::make_shared<const T>(std::forward<Args>(args)...));
  }

  explicit operator bool() const { return info_ != nullptr; }
  [[nodiscard]] std::string message() const { return info_ ? info_->message() : std::string(); }

  // The error itself as a T, or nullptr.
  template <class T>
  [[nodiscard]] const T* as() const {
    return dynamic_cast<const T*>(info_.get());
  }

  // The first error of kind T in the chain of wrapped errors, or nullptr.
  template <class T>
  [[nodiscard]] const T* find() const {
    for (const Error* e = this; e != nullptr && e->info_;) {
      if (const T* t = e->as<T>()) return t;
      e = e->info_->unwrap();
    }
    return nullptr;
  }

  [[nodiscard]] const ErrorInfo* info() const { return info_.get(); }

 private:
  std::shared_ptr<const ErrorInfo> info_;
};

class PlainError : public ErrorInfo {
 public:
  explicit PlainError(std::string text) : text_(std::move(text)) {}
  [[nodiscard]] std::string message() const override { return text_; }

 private:
  std::string text_;
};

inline Error Error::msg(std::string message) { return make<PlainError>(std::move(message)); }

}  // namespace zelvan

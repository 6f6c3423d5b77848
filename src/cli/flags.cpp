/*
 * Implements the flag value types behind FlagSet and the registry that owns them. Each typed
 * registration builds a FlagValue subclass whose Slot writes through the caller's pointer or
 * through its own storage. It stores the default at construction, so var can record the value's
 * text as defValue before it takes ownership. `set` turns command-line text into the value, and
 * `string` and `type` feed the help text. Lookups scan in registration order, so the first match
 * wins. invalidFlagArgument wraps a value's error in a formatted message and keeps the cause
 * reachable through unwrap.
 */
#include "cli/flags.h"

#include <cassert>
#include <charconv>
#include <utility>

#include "base/strings.h"
#include "cli/internal.h"

namespace zelvan::cli {

namespace {

// Values either write through a caller's pointer or, when given none, keep
// their own storage.
template <class T>
class Slot {
 public:
  // Copying is deleted because a copy's p_ would still point into the original's own_.
  explicit Slot(T* p) : p_(p != nullptr ? p : &own_) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  T& operator*() const { return *p_; }
  T* operator->() const { return p_; }

 private:
  T own_{};
  T* p_;
};

class BoolValue : public FlagValue {
 public:
  // Storing the default here means *p holds it as soon as the flag is registered, and var reads it
  // back as defValue.
  BoolValue(bool* p, bool def) : v_(p) { *v_ = def; }
  [[nodiscard]] std::string string() const override { return *v_ ? "true" : "false"; }
  Status set(std::string_view text) override {
    // Only these exact spellings are accepted, so "yes" or "tRUE" fall through to the error.
    static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
    static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
    for (auto t : kTrue)
      if (text == t) return *v_ = true, Ok();
    for (auto f : kFalse)
      if (text == f) return *v_ = false, Ok();
    return Error::msg(quote(text) + " is not a boolean (use true or false)");
  }
  // An empty type makes help show no value name after a boolean flag.
  [[nodiscard]] std::string type() const override { return ""; }
  [[nodiscard]] bool isBool() const override { return true; }

 private:
  Slot<bool> v_;
};

class Int64Value : public FlagValue {
 public:
  Int64Value(int64_t* p, int64_t def) : v_(p) { *v_ = def; }
  [[nodiscard]] std::string string() const override { return std::to_string(*v_); }
  Status set(std::string_view text) override {
    // from_chars reads an optional '-' only; a '+' is ours to skip.
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return Error::msg(quote(text) + " is not an integer");
    // After a leading '+' is skipped, a '-' would still be accepted by from_chars, so "+-5" must
    // be refused here.
    bool plusMinus = digits.size() < text.size() && digits.front() == '-';
    int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Syntax is checked before range, so "99999999999999999999x" reports "not an integer" while
    // "9223372036854775808" reports "out of range".
    if (plusMinus || end != digits.data() + digits.size() ||
        (ec != std::errc() && ec != std::errc::result_out_of_range)) {
      return Error::msg(quote(text) + " is not an integer");
    }
    if (ec == std::errc::result_out_of_range) return Error::msg(quote(text) + " is out of range");
    *v_ = n;
    return Ok();
  }
  [[nodiscard]] std::string type() const override { return "int"; }

 private:
  Slot<int64_t> v_;
};

class StringValue : public FlagValue {
 public:
  StringValue(std::string* p, std::string def) : v_(p) { *v_ = std::move(def); }
  [[nodiscard]] std::string string() const override { return *v_; }
  Status set(std::string_view text) override {
    *v_ = std::string(text);
    return Ok();
  }
  [[nodiscard]] std::string type() const override { return "string"; }

 private:
  Slot<std::string> v_;
};

// Base of the two list kinds: the first occurrence replaces the default.
class ListValue : public FlagValue {
 public:
  explicit ListValue(std::vector<std::string>* p) : v_(p) {}
  // A default of {"a", "b,c"} shows as [a,"b,c"], and an empty list shows as "[]", which help
  // treats as no default.
  [[nodiscard]] std::string string() const override { return "[" + detail::writeCsvRecord(*v_) + "]"; }

 protected:
  void append(std::vector<std::string> items) {
    // seen_ makes only the first occurrence clear the default: with default {x}, giving a then b
    // yields {a, b}.
    if (!seen_) {
      v_->clear();
      seen_ = true;
    }
    for (auto& item : items) v_->push_back(std::move(item));
  }

 private:
  Slot<std::vector<std::string>> v_;
  bool seen_ = false;
};

class StringArrayValue : public ListValue {
 public:
  using ListValue::ListValue;
  Status set(std::string_view text) override {
    append({std::string(text)});
    return Ok();
  }
  [[nodiscard]] std::string type() const override { return "stringArray"; }
};

class StringSliceValue : public ListValue {
 public:
  using ListValue::ListValue;
  Status set(std::string_view text) override {
    // A malformed record returns before append, leaving the list and seen_ untouched. A first
    // occurrence with empty text still clears the default, because it appends an empty list.
    ZTRY(auto items, detail::readCsvRecord(text));
    append(std::move(items));
    return Ok();
  }
  [[nodiscard]] std::string type() const override { return "strings"; }
};

class InvalidFlagArgument : public ErrorInfo {
 public:
  // The cause is kept so unwrap exposes the value's own error while message() gives the formatted
  // text.
  InvalidFlagArgument(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  [[nodiscard]] std::string message() const override { return text_; }
  [[nodiscard]] const Error* unwrap() const override { return &cause_; }

 private:
  std::string text_;
  Error cause_;
};

}  // namespace

// The asserts vanish under NDEBUG, and a duplicate is then appended but never found by lookup.
// Flags are heap-held, so the returned reference survives later registrations growing flags_.
Flag& FlagSet::var(std::unique_ptr<FlagValue> value, std::string name, char shorthand, std::string usage) {
  assert(value != nullptr);
  assert(lookup(name) == nullptr && "flag registered twice");
  assert((shorthand == 0 || lookupShorthand(shorthand) == nullptr) && "shorthand registered twice");
  auto flag = std::make_unique<Flag>();
  flag->name = std::move(name);
  flag->shorthand = shorthand;
  flag->usage = std::move(usage);
  flag->defValue = value->string();
  flag->value = std::move(value);
  flags_.push_back(std::move(flag));
  return *flags_.back();
}

Flag& FlagSet::boolVar(bool* p, std::string name, char shorthand, bool def, std::string usage) {
  return var(std::make_unique<BoolValue>(p, def), std::move(name), shorthand, std::move(usage));
}

Flag& FlagSet::int64Var(int64_t* p, std::string name, char shorthand, int64_t def, std::string usage) {
  return var(std::make_unique<Int64Value>(p, def), std::move(name), shorthand, std::move(usage));
}

Flag& FlagSet::stringVar(std::string* p, std::string name, char shorthand, std::string def, std::string usage) {
  return var(std::make_unique<StringValue>(p, std::move(def)), std::move(name), shorthand, std::move(usage));
}

Flag& FlagSet::stringArrayVar(std::vector<std::string>* p, std::string name, char shorthand, std::string usage) {
  return var(std::make_unique<StringArrayValue>(p), std::move(name), shorthand, std::move(usage));
}

Flag& FlagSet::stringSliceVar(std::vector<std::string>* p, std::string name, char shorthand, std::string usage) {
  return var(std::make_unique<StringSliceValue>(p), std::move(name), shorthand, std::move(usage));
}

Flag* FlagSet::lookup(std::string_view name) {
  for (auto& f : flags_)
    if (f->name == name) return f.get();
  return nullptr;
}

Flag* FlagSet::lookupShorthand(char c) {
  // Zero means "no shorthand", so without this check it would match the first flag registered
  // without one.
  if (c == 0) return nullptr;
  for (auto& f : flags_)
    if (f->shorthand == c) return f.get();
  return nullptr;
}

// A deprecated flag is also hidden. An empty message is refused.
Status FlagSet::markDeprecated(std::string_view name, std::string message) {
  Flag* f = lookup(name);
  if (f == nullptr) return Error::msg("flag " + quote(name) + " does not exist");
  if (message.empty()) return Error::msg("deprecated message for flag " + quote(name) + " must be set");
  f->deprecated = std::move(message);
  f->hidden = true;
  return Ok();
}

Status FlagSet::markHidden(std::string_view name) {
  Flag* f = lookup(name);
  if (f == nullptr) return Error::msg("flag " + quote(name) + " does not exist");
  f->hidden = true;
  return Ok();
}

// Returns false both for an unknown name and for a flag not given.
bool FlagSet::changed(std::string_view name) const {
  for (const auto& f : flags_)
    if (f->name == name) return f->changed;
  return false;
}

Error invalidFlagArgument(const Flag& flag, std::string_view text, const Error& cause) {
  return Error::make<InvalidFlagArgument>(
      "invalid argument " + quote(text) + " for " + quote(detail::flagDisplayName(flag)) + " flag: " + cause.message(),
      cause);
}

}  // namespace zelvan::cli

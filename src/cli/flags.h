// Flags: GNU-style long flags with one-letter short forms.
//
//   --name value   --name=value   -n value   -nvalue   -abc (grouped booleans)
//   --bool  --bool=false   --   (ends the flags)
//
// A FlagSet knows nothing of commands; Command merges the sets of a command
// and its ancestors (persistent flags) when it parses a command line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zelvan::cli {

// A flag's value: the three questions the parser and the help ask of it.
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  // Current value as text (shown as the default in help).
  [[nodiscard]] virtual std::string string() const = 0;
  // Accepts or refuses the text given on the command line.
  virtual Status set(std::string_view text) = 0;
  // Value type shown in help ("string", "int", "stringArray", ...); empty for
  // booleans, which show none.
  [[nodiscard]] virtual std::string type() const = 0;
  // Booleans take no value unless written --flag=value.
  [[nodiscard]] virtual bool isBool() const { return false; }
  // The words the value accepts, offered by shell completion; empty when the
  // value is free text.
  [[nodiscard]] virtual std::vector<std::string> allowedValues() const { return {}; }
};

struct Flag {
  std::string name;
  char shorthand = 0;  // 0: none
  std::string usage;
  std::unique_ptr<FlagValue> value;
  std::string defValue;    // value's text when registered
  bool changed = false;    // given on the command line
  std::string deprecated;  // non-empty: deprecated with this text, hidden from help
  bool hidden = false;
  // Shell completion: the words the value may take, asked for while the
  // shell completes it (profile names, say), when the value lists none of
  // its own.
  std::function<std::vector<std::string>()> completeValues;
  // Shell completion: a value typed on the line is set before anything is
  // offered, so that what is offered follows it (--profile, --config).
  bool completionContext = false;
};

class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Registration; `p` must outlive the set. Each stores the default into *p.
  // A null `p` makes the value keep its own storage (read it through
  // Flag::value->string()). Registering a name or shorthand twice in one set
  // is a programming error (asserted; otherwise the first one wins).
  Flag& boolVar(bool* p, std::string name, char shorthand, bool def, std::string usage);
  Flag& int64Var(int64_t* p, std::string name, char shorthand, int64_t def, std::string usage);
  Flag& stringVar(std::string* p, std::string name, char shorthand, std::string def, std::string usage);
  // The list flags take *p's current contents as their default; the first
  // occurrence on the command line replaces it, later ones append.
  // Repeatable: one entry per occurrence, commas kept.
  Flag& stringArrayVar(std::vector<std::string>* p, std::string name, char shorthand, std::string usage);
  // Comma-separated list: each occurrence is read as a CSV record (quotes
  // allowed) and its values appended.
  Flag& stringSliceVar(std::vector<std::string>* p, std::string name, char shorthand, std::string usage);
  // Custom value type.
  Flag& var(std::unique_ptr<FlagValue> value, std::string name, char shorthand, std::string usage);

  Flag* lookup(std::string_view name);
  Flag* lookupShorthand(char c);  // nullptr for 0
  [[nodiscard]] const std::vector<std::unique_ptr<Flag>>& all() const { return flags_; }
  // Hides the flag from help; using it prints
  // "Flag --%s has been deprecated, %s" on the command's output stream.
  Status markDeprecated(std::string_view name, std::string message);
  Status markHidden(std::string_view name);
  [[nodiscard]] bool changed(std::string_view name) const;

 private:
  std::vector<std::unique_ptr<Flag>> flags_;
};

// "invalid argument %q for %q flag: %v" (the flag named "-o, --output" when it
// has a short form, "--order" when not).
Error invalidFlagArgument(const Flag& flag, std::string_view text, const Error& cause);

}  // namespace zelvan::cli

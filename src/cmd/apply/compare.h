// Comparing a file's object with the server's: the forms the server gives
// back for what a file may write another way, and equality of values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cmd/apply/kinds.h"
#include "formats/value.h"

namespace zelvan::cmd::apply {

// What the server writes in place of a secret it will not give back (a
// password, a key file's contents). Such a value is not compared: the file
// may hold the secret itself, or the stub as clone wrote it.
inline constexpr std::string_view kStub = "<REDACTED>";

bool isStub(const formats::Value& v);

// What diff reads in place of EnvVar of an unset variable: a value that is
// not compared (a string holding it matches whatever the server holds).
std::string unsetValue(std::string_view name);
bool holdsUnset(const formats::Value& v);

// Whether the file's value says what the server's does: members in any
// order, numbers by value (1 and 1.0 are equal), a stub of the server's
// matching whatever the file holds there.
bool sameValue(const formats::Value& server, const formats::Value& file);
// The same with a stub on either side matching anything: whether two files
// say the same, one with a secret filled in and one with the stub.
bool sameIgnoringStubs(const formats::Value& a, const formats::Value& b);
// Whether the file fills a secret somewhere the server's object shows the
// stub (with something else than the stub or an unset variable).
bool fillsSecret(const formats::Value& server, const formats::Value& file);

// A body of the kind in the form the server gives back for what a file may
// write another way: subpurposes by name; a connection's data sources as
// objects, one named by a string as the object holding that name, and those
// without a string name left out: nothing matches them to the other side's,
// so neither side compares them; an SDD object without what the server keeps
// itself (ids, times) and a template's classifiers by name. Nothing when the
// body is in that form
// already, as it mostly is. Both sides of a comparison go through it.
std::optional<formats::Value> normalised(Kind kind, const formats::Value& body);

}  // namespace zelvan::cmd::apply

// What counts as a secret in the objects and texts the program shows: one
// rule for every place that hides secrets (the plan and diff of a directory,
// the request trace, the sandbox's stubs).
#pragma once

#include <string>
#include <string_view>

namespace zelvan::formats {

// Whether a member (or header) named `name` holds a secret. The name is read
// without regard to case and to the separators "_", "-" and "." (so
// "private_key", "X-Api-Key" and "privateKey" are the same word); it is a
// secret when it contains one of password, passwd, passphrase, secret, token,
// privatekey, apikey, credential, or when one of its words (split at those
// separators and where camel case turns upper) is "pass", "pwd" or "pw".
bool isSecretName(std::string_view name);

// `value` with the password of every URL-like part masked: in
// "postgres://user:SECRET@db/d" (and any other "scheme://user:password@"),
// the password becomes `mask`. A value without one is returned as it is.
std::string maskUrlPasswords(std::string_view value, std::string_view mask = "***");

// The password of the first URL-like part of `value` that has one, as
// written there ("" when none has).
std::string urlPassword(std::string_view value);

// Whether `value` holds a URL-like part with a password.
bool hasUrlPassword(std::string_view value);

}  // namespace zelvan::formats

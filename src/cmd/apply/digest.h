// SHA-256 of bytes, as a saved plan records what it was made from.
#pragma once

#include <string>
#include <string_view>

namespace zelvan::cmd::apply {

// The SHA-256 of `bytes` in lower-case hex, prefixed "sha256:".
std::string digestOf(std::string_view bytes);

}  // namespace zelvan::cmd::apply

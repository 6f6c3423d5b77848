// Base64 in the standard alphabet ("+", "/") with "=" padding.
#pragma once

#include <string>
#include <string_view>

namespace zelvan::formats {

std::string base64Encode(std::string_view data);

}  // namespace zelvan::formats

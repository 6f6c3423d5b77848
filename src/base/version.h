// The program's version, fixed at build time.
#pragma once

namespace zelvan {

inline constexpr const char* kVersion = "v1.1.0";

}  // namespace zelvan

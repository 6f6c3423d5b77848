// The program's version, fixed at build time from the project's version in
// CMakeLists.txt (passed down as ZELVAN_VERSION).
#pragma once

#ifndef ZELVAN_VERSION
#error "ZELVAN_VERSION is set by the build (CMakeLists.txt, project VERSION)"
#endif

namespace zelvan {

inline constexpr const char* kVersion = ZELVAN_VERSION;

}  // namespace zelvan

// Splits arbitrary bytes at the first NUL into two texts A and B: patching A
// with the unified diff of A against B must give B, line for line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/line_diff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view a = input.substr(0, nul);
  const std::string_view b = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  const std::string diff = zelvan::formats::unifiedDiff(a, b, "a", "b");
  auto patched = zelvan::formats::patchLines(a, diff);
  if (!patched.ok()) {
    std::fprintf(stderr, "the diff does not apply: %s\n%s\n", patched.error().message().c_str(), diff.c_str());
    std::abort();
  }
  if (zelvan::formats::splitLines(*patched) != zelvan::formats::splitLines(b)) {
    std::fprintf(stderr, "the diff applied does not give the other text:\n%s\n", diff.c_str());
    std::abort();
  }
  if (a.size() + b.size() > 0 && zelvan::formats::splitLines(a) == zelvan::formats::splitLines(b) && !diff.empty()) {
    std::fprintf(stderr, "texts of the same lines have a diff:\n%s\n", diff.c_str());
    std::abort();
  }
  return 0;
}

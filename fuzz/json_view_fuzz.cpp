// Fuzzes the JSON view against the decoder: a template (the input up to its
// first NUL, with the output functions) rendered over a JSON text (the rest)
// through the view, which reads the text where the template looks, gives
// the same output or the same error as rendered over the decoded value.
//
// Templates that cost a lot by design (see template_fuzz.cpp) are skipped.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/json.h"
#include "formats/json_view.h"
#include "formats/output_funcs.h"
#include "formats/template.h"
#include "template_cost.h"

namespace {

using zelvan::formats::JsonView;
using zelvan::formats::OutputFunctions;
using zelvan::formats::Template;

constexpr size_t kOutputLimit = size_t{1} << 16;

using zelvan::fuzz::costly;

std::chrono::system_clock::time_point fixedNow() {
  return std::chrono::sys_days(std::chrono::year(2024) / 3 / 10) + std::chrono::hours(12);
}

template <class Data>
std::string render(std::string_view text, const Data& data) {
  const OutputFunctions funcs(fixedNow, kOutputLimit);
  auto tmpl = Template::parse("fuzz", text, funcs.funcs());
  if (!tmpl.ok()) return "parse: " + tmpl.error().message();
  auto out = tmpl->execute(data, kOutputLimit);
  if (!out.ok()) return "error: " + out.error().message();
  return *out + funcs.pendingTable();
}

[[noreturn]] void fail(const std::string& viewed, const std::string& decoded, std::string_view input) {
  std::fprintf(stderr, "the view and the decoder differ\nview:    %s\ndecoder: %s\ninput: %.*s\n", viewed.c_str(),
               decoded.c_str(), static_cast<int>(input.size()), input.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  const std::string_view text = input.substr(0, nul);
  const std::string_view json = input.substr(nul + 1);
  if (costly(text) || !zelvan::formats::jsonViewable(json)) return 0;
  auto decoded = zelvan::formats::parseJson(json, zelvan::formats::JsonNumbers::Float);
  if (!decoded.ok()) return 0;
  const std::string viewed = render(text, JsonView::document(json));
  const std::string fromValue = render(text, *decoded);
  if (viewed != fromValue) fail(viewed, fromValue, input);
  return 0;
}

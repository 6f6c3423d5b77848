// Fuzzes the JSON decoder, re-indenter and encoder against each other:
// - the re-indenter accepts exactly the texts the decoder accepts (apart from
//   numbers beyond the double range, a decoding error only) with the same error;
// - re-indenting is stable, and keeps the decoded value;
// - encoding a decoded value and decoding it again gives the same value;
// - the streaming re-indenter and the decoder that gives its text back as it
//   reads agree with the others.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/io.h"
#include "formats/json.h"

namespace {

using zelvan::formats::JsonNumbers;
using zelvan::formats::parseJson;

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s\ninput: %.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

bool isRangeError(const std::string& message) { return message.rfind("json: cannot unmarshal number ", 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto exact = parseJson(text, JsonNumbers::Exact);
  auto floats = parseJson(text, JsonNumbers::Float);
  // Indent "" keeps deep nesting cheap; the layout code is the same.
  auto indented = zelvan::formats::reindentJson(text, "");

  // Written as it goes, the re-indented text is the same, and invalid text
  // writes nothing.
  zelvan::io::StringWriter sink;
  zelvan::io::BufferedWriter pieces(sink, 1 + size % 61);
  auto streamed = zelvan::formats::writeReindentedJson(text, pieces, "");
  if (!pieces.flush().ok() || streamed.ok() != indented.ok() ||
      sink.str() != (indented.ok() ? *indented : std::string()) ||
      (!streamed.ok() && streamed.error().message() != indented.error().message())) {
    fail("streamed re-indentation differs", text);
  }
  // Decoding a text given up to the decoder gives the same value or error.
  std::string copy(text);
  auto released = zelvan::formats::parseJsonReleasing(copy, JsonNumbers::Exact);
  if (released.ok() != exact.ok() || (released.ok() && !(*released == *exact)) ||
      (!released.ok() && released.error().message() != exact.error().message())) {
    fail("releasing decoder differs", text);
  }

  // Integers too long for 64 bits become doubles in Exact mode too, so both
  // modes fail on the same numbers.
  if (exact.ok() != floats.ok()) fail("modes disagree", text);
  if (!indented.ok()) {
    if (floats.ok() || floats.error().message() != indented.error().message()) fail("reindent error differs", text);
    return 0;
  }
  if (!floats.ok()) {
    if (!isRangeError(floats.error().message())) fail("decoder refused what reindent accepted", text);
    return 0;
  }

  auto again = zelvan::formats::reindentJson(*indented, "");
  if (!again.ok() || *again != *indented) fail("reindent not stable", text);
  auto reread = parseJson(*indented, JsonNumbers::Exact);
  if (!reread.ok() || !(*reread == *exact)) fail("reindent changed the value", text);

  auto encoded = zelvan::formats::encodeJson(*floats);
  if (!encoded.ok()) fail("encoding a decoded value failed", text);
  auto decoded = parseJson(*encoded, JsonNumbers::Float);
  if (!decoded.ok() || !(*decoded == *floats)) fail("encode/decode round trip changed the value", text);

  (void)zelvan::formats::defaultText(*exact);
  return 0;
}

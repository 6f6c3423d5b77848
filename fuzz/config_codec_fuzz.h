// The check shared by the settings-codec fuzz targets: whatever a reader
// accepts, its writer either refuses with an error or writes a text that
// reads back as the same settings (which can be written again). Nothing may crash, hang or leak on the way (the
// sanitizers see to it), and a reader's refusal is an error value, never an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/codecs.h"

namespace zelvan::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view input, std::string_view written = {}) {
  std::fprintf(stderr, "%s\ninput: %.*s\nwritten: %.*s\n", what, static_cast<int>(input.size()), input.data(),
               static_cast<int>(written.size()), written.data());
  std::abort();
}

inline int checkCodec(std::string_view extension, const uint8_t* data, size_t size) {
  const config::Codec* codec = config::codecFor(extension);
  if (codec == nullptr) std::abort();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = codec->read(text);
  if (!settings.ok()) return 0;
  auto written = codec->write(*settings);
  if (!written.ok()) return 0;  // refused: the loader then leaves the file alone
  auto back = codec->read(*written);
  if (!back.ok()) fail(("written text does not read back: " + back.error().message()).c_str(), text, *written);
  if (!config::sameSettings(*codec, *settings, *back)) fail("written text reads back differently", text, *written);
  if (!codec->write(*back).ok()) fail("what was read back cannot be written again", text, *written);
  return 0;
}

}  // namespace zelvan::fuzz

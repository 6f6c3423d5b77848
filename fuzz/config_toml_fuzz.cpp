// Fuzzes the toml settings codec: see config_codec_fuzz.h.
#include "config_codec_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zelvan::fuzz::checkCodec("toml", data, size);
}

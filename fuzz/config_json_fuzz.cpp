// Fuzzes the json settings codec: see config_codec_fuzz.h.
#include "config_codec_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zelvan::fuzz::checkCodec("json", data, size);
}

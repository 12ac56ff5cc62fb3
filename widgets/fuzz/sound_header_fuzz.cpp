// Fuzz target: WAV and AU data through the recogniser that Sound_Play runs on the bytes Java
// hands over. A recognised sound's samples must lie inside the data; every byte of them is read.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sound/sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  // A copy of exactly the input's length, so that reading one byte past it is caught.
  std::vector<BYTE> bytes(data, data + size);
  Sound sound{};
  if (!soundRecognise(&sound, bytes.data(), static_cast<uint32_t>(bytes.size()))) return 0;
  if (sound.samples < bytes.data() || sound.sampleSize > bytes.size() ||
      sound.samples + sound.sampleSize > bytes.data() + bytes.size())
    std::abort();
  unsigned sum = 0;
  for (uint32_t i = 0; i < sound.sampleSize; ++i) sum += static_cast<const volatile BYTE*>(sound.samples)[i];
  (void)sum;
  return 0;
}

// Fuzz target: encoded image data through the decoding path of Image_NewFromFileData. Each
// build of this file aims at one decoder (IMAGE_SIGNATURE) by putting that format's signature
// in front of data that lacks it; decoded images are read whole and disposed of.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "images/images.h"

extern "C" JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Image_1Dispose(JNIEnv*, jclass, jint handle);

namespace {
const uint8_t signature[] = IMAGE_SIGNATURE;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> input;
  if (size < sizeof signature || std::memcmp(data, signature, sizeof signature) != 0) {
    input.assign(signature, signature + sizeof signature);
  }
  input.insert(input.end(), data, data + size);
  ErrorState error{};
  Image* image = hvlImageDecode(input.data(), input.size(), &error);
  if (error.ownsMessage) std::free(const_cast<WCHAR*>(error.message));
  if (!image) return 0;
  DIBSECTION d{};
  if (hvlImageInfo(image, d) && d.dsBm.bmBits) {
    // Touch every byte the bitmap claims to have.
    const auto* bits = static_cast<const volatile uint8_t*>(d.dsBm.bmBits);
    unsigned sum = 0;
    for (size_t i = 0; i < static_cast<size_t>(d.dsBm.bmWidthBytes) * d.dsBm.bmHeight; ++i) sum += bits[i];
    (void)sum;
  }
  Java_com_zel_hvl_r7tx_OS_Image_1Dispose(nullptr, nullptr, hvlHandle(image));
  return 0;
}

// Record memory running out, and the files and bitmaps behind a record failing, under the
// toolkit's users of records: each failure ends in the toolkit's error with nothing left behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "device_fixture.h"
#include "failure_loop.h"
#include "images/images.h"
#include "vork/window_control.h"

extern "C" JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Image_1Dispose(JNIEnv*, jclass, jint handle);

namespace {

// 2 x 2 pixels, RGB.
const uint8_t PNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd, 0xd4, 0x9a, 0x73, 0x00, 0x00, 0x00, 0x11, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xc0, 0xf0, 0x1f, 0x8c, 0x80, 0x18, 0x00, 0x1d, 0xf0, 0x03,
    0xfd, 0xd3, 0xd0, 0x7d, 0x26, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

class RecordFailures : public vorktest::DeviceTest {
 protected:
  // Decodes with `decode` and checks the outcome: a 2 x 2 image, or null with the error
  // `expected` and no GDI object left.
  bool decodeChecked(Image* (*decode)(ErrorState*), VorkFaultKind kind, int32_t expected) {
    int objects = VorkControl_GdiObjectCount();
    ErrorState error{};
    Image* image = decode(&error);
    if (!image) {
      EXPECT_TRUE(vorktest::faultStruck(kind));
      EXPECT_EQ(error.code, expected);
      EXPECT_EQ(VorkControl_GdiObjectCount(), objects) << "a failed decode left a bitmap behind";
      if (error.ownsMessage) std::free(const_cast<WCHAR*>(error.message));
      return false;
    }
    jint width = 0, height = 0;
    ErrorState sizeError{};
    _Image_GetSize(image, &width, &height, &sizeError);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 2);
    Java_com_zel_hvl_r7tx_OS_Image_1Dispose(nullptr, nullptr, hvlHandle(image));
    EXPECT_EQ(VorkControl_GdiObjectCount(), objects);
    return true;
  }
};

TEST_F(RecordFailures, ImageDecodeWithoutRecordMemory) {
  auto result = vorktest::runFailureLoop({VORK_FAULT_MEMORY}, [&] {
    return decodeChecked([](ErrorState* error) { return hvlImageDecode(PNG, sizeof PNG, error); }, VORK_FAULT_MEMORY,
                         HVL_ERROR_NO_MEMORY);
  });
  EXPECT_TRUE(result.completed);
  EXPECT_GT(result.failedRuns, 0u);
}

// A decoder failing on encoded data in memory is reported as data of no known format, whatever
// made it fail.
TEST_F(RecordFailures, ImageDecodeWithoutBitmapMemory) {
  auto result = vorktest::runFailureLoop({VORK_FAULT_WINDOW}, [&] {
    return decodeChecked([](ErrorState* error) { return hvlImageDecode(PNG, sizeof PNG, error); }, VORK_FAULT_WINDOW,
                         HVL_ERROR_IMAGE_FORMAT);
  });
  EXPECT_TRUE(result.completed);
  EXPECT_GT(result.failedRuns, 0u);
}

TEST_F(RecordFailures, ImageFileThatCannotBeOpened) {
  writeFile("\\picture.png", std::string(reinterpret_cast<const char*>(PNG), sizeof PNG));
  auto result = vorktest::runFailureLoop({VORK_FAULT_FILE}, [&] {
    return decodeChecked([](ErrorState* error) { return hvlImageDecodeFile(u"\\picture.png", error); },
                         VORK_FAULT_FILE, HVL_ERROR_FAILED);
  });
  EXPECT_TRUE(result.completed);
  EXPECT_GT(result.failedRuns, 0u);
}

}  // namespace

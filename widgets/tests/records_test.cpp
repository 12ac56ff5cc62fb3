// Record memory running out, and the files, windows and bitmaps behind a record failing, under
// the toolkit's users of records (image decodes, control creation): each failure ends in the
// toolkit's error with nothing left behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "device_fixture.h"
#include "failure_loop.h"
#include "controls/controls.h"
#include "display/display.h"
#include "images/images.h"
#include "support/widget_lifecycle.h"
#include "vork/window_control.h"

namespace {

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

  // Decodes with `decode` while calls of the kind fail one after another, each outcome checked;
  // at least one of the runs must meet a failure.
  void decodeUnderFailures(Image* (*decode)(ErrorState*), VorkFaultKind kind, int32_t expected) {
    auto result = vorktest::runFailureLoop({kind}, [&] { return decodeChecked(decode, kind, expected); });
    EXPECT_TRUE(result.completed);
    EXPECT_GT(result.failedRuns, 0u);
  }
};

TEST_F(RecordFailures, ImageDecodeWithoutRecordMemory) {
  decodeUnderFailures([](ErrorState* error) { return hvlImageDecode(PNG, sizeof PNG, error); }, VORK_FAULT_MEMORY,
                      HVL_ERROR_NO_MEMORY);
}

// A decoder failing on encoded data in memory is reported as data of no known format, whatever
// made it fail.
TEST_F(RecordFailures, ImageDecodeWithoutBitmapMemory) {
  decodeUnderFailures([](ErrorState* error) { return hvlImageDecode(PNG, sizeof PNG, error); }, VORK_FAULT_WINDOW,
                      HVL_ERROR_IMAGE_FORMAT);
}

TEST_F(RecordFailures, ImageFileThatCannotBeOpened) {
  writeFile("\\picture.png", std::string(reinterpret_cast<const char*>(PNG), sizeof PNG));
  decodeUnderFailures([](ErrorState* error) { return hvlImageDecodeFile(u"\\picture.png", error); }, VORK_FAULT_FILE,
                      HVL_ERROR_FAILED);
}

// Controls of the system classes created in a parent, with record memory or window-system objects
// failing one call after another: a control comes whole, or creation fails with the toolkit's
// no-memory error and leaves no window and no GDI object behind.
TEST_F(RecordFailures, ControlCreation) {
  Display* display = hvlRecord<Display>(Java_com_zel_hvl_r7tx_OS_Display_1New(nullptr, nullptr));
  ASSERT_NE(display, nullptr);
  Control* parent = newParentControl(display, u"RecordFailuresParent");
  ASSERT_NE(parent->window, nullptr);
  for (VorkFaultKind kind : {VORK_FAULT_MEMORY, VORK_FAULT_WINDOW}) {
    for (const char16_t* className : {u"STATIC", u"BUTTON", u"EDIT"}) {
      auto result = vorktest::runFailureLoop({kind}, [&] {
        int objects = VorkControl_GdiObjectCount();
        ErrorState error{};
        Control* control = _Control_New(className, sizeof(Control), nullptr, parent, 0, WS_CHILD | WS_VISIBLE, 0, &error);
        if (!control) {
          EXPECT_TRUE(vorktest::faultStruck(kind));
          EXPECT_EQ(error.code, HVL_ERROR_NO_MEMORY);
          if (error.ownsMessage) std::free(const_cast<WCHAR*>(error.message));
          EXPECT_EQ(GetWindow(parent->window, GW_CHILD), nullptr) << "a failed creation left its window";
          EXPECT_EQ(VorkControl_GdiObjectCount(), objects);
          return false;
        }
        EXPECT_TRUE(IsWindow(control->window));
        Java_com_zel_hvl_r7tx_OS_Widget_1Dispose(nullptr, nullptr, hvlHandle(control));
        EXPECT_EQ(GetWindow(parent->window, GW_CHILD), nullptr);
        return true;
      });
      EXPECT_TRUE(result.completed);
      EXPECT_GT(result.failedRuns, 0u);
    }
  }
  disposeParentControl(parent);
  Java_com_zel_hvl_r7tx_OS_Device_1Dispose(nullptr, nullptr, hvlHandle(display));
}

}  // namespace

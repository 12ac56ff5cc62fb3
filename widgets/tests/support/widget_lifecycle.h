// What the C++ tests of the records and the soak share: the natives that open and dispose of
// displays, widgets and images, a parent for controls, and a small PNG to decode.
#pragma once

#include <cstdint>

#include <jni.h>

#include "controls/controls.h"
#include "support/window_classes.h"

extern "C" {
JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Image_1Dispose(JNIEnv*, jclass, jint handle);
JNIEXPORT jint JNICALL Java_com_zel_hvl_r7tx_OS_Display_1New(JNIEnv*, jclass);
JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Device_1Dispose(JNIEnv*, jclass, jint);
JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Widget_1Dispose(JNIEnv*, jclass, jint);
}

// A parent for controls made directly with _Control_New: a bare control record of the display
// on a visible window of the plain class `className` (registered here), where a handheld's
// client area lies. The window is null when it could not be made.
inline Control* newParentControl(Display* display, const char16_t* className) {
  registerPlainClass(className, DefWindowProcW);
  auto* parent = static_cast<Control*>(hvlAllocate(sizeof(Control)));
  parent->head.display = display;
  parent->window =
      CreateWindowExW(0, className, nullptr, WS_VISIBLE, 0, 26, 240, 294, nullptr, nullptr, nullptr, nullptr);
  return parent;
}

inline void disposeParentControl(Control* parent) {
  DestroyWindow(parent->window);
  hvlFree(parent);
}

// 2 x 2 pixels, RGB.
inline const uint8_t PNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd, 0xd4, 0x9a, 0x73, 0x00, 0x00, 0x00, 0x11, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xc0, 0xf0, 0x1f, 0x8c, 0x80, 0x18, 0x00, 0x1d, 0xf0, 0x03,
    0xfd, 0xd3, 0xd0, 0x7d, 0x26, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// What the graphics natives share: the shape of a native's name, the handles they are given
// checked, coordinates kept in range, the mix modes, and the scope every drawing native draws
// in (an image context holds its image while it draws).
#pragma once

#include <algorithm>
#include <initializer_list>

#include "graphics/graphics.h"

#define GRAPHICS_NATIVE(ret, set, name) extern "C" JNIEXPORT ret JNICALL Java_com_zel_hvl_##set##_OS_Graphics_1##name

// Coordinates and sizes are brought within +-2^27 before any arithmetic: nothing that far
// out is on any surface, and sums, doubled values and centres of such values cannot overflow.
inline void keepInRange(std::initializer_list<jint*> values) {
  const jint limit = 1 << 27;
  for (jint* value : values) *value = std::max(-limit, std::min(limit, *value));
}

const int copyMix = R2_COPYPEN, xorMix = R2_XORPEN;

inline bool isXor(Graphics* gc) { return GetROP2(gc->dc) == xorMix; }

// The context a native was handed; null, with the toolkit's invalid-argument failure reported
// under the native's name, when the handle is 0 or names a disposed context.
Graphics* contextOrReport(JNIEnv* env, jint handle, const char* name);
// The same for a colour handed to a native (only a null colour is told).
Color* colourOrReport(JNIEnv* env, jint handle, const char* name);
// Both for a native handed a context and a colour, the context checked first; false when either
// was reported.
bool contextAndColourOrReport(JNIEnv* env, jint handle, jint colourHandle, const char* name, Graphics*& gc,
                              Color*& colour);

struct Drawing {
  Graphics* gc;
  explicit Drawing(Graphics* g) : gc(g) { gc->begin(gc); }
  ~Drawing() { gc->end(gc); }
};

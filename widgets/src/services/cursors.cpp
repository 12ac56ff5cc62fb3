// Cursors: the system cursors by the toolkit's cursor types.
#include <cstdint>

#include "frame/hvl.h"

#define ESWT_NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_com_zel_hvl_eswt_OS_##name

// Uses the toolkit's cursor type as an index into ids and returns the shared system cursor's
// handle as an int; type 0, or a type outside 0 to 13, gives 0.
ESWT_NATIVE(jint, Cursor_1New)(JNIEnv* env, jclass, jint, jint type) {
  static const uintptr_t ids[] = {0,     32512, 32515, 32513, 32514, 32645, 32644, 32645,
                                  32644, 32643, 32642, 32643, 32642, 32649};
  uintptr_t id = type >= 0 && type < static_cast<jint>(sizeof ids / sizeof ids[0]) ? ids[type] : 0;
  if (!id) return 0;
  HCURSOR cursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(id));
  // Only type 13 reports a load failure; any other type just returns 0.
  if (!cursor && type == 13) {
    ErrorState error{};
    Win32Error_SetError(&error, HVL_ERROR_FAILED, u"Unable to create cursor in WinCE");
    HVL_REPORT(env, "Cursor_New", error);
  }
  return static_cast<jint>(reinterpret_cast<uintptr_t>(cursor));
}

// System cursors are shared: nothing to free.
ESWT_NATIVE(void, Cursor_1Dispose)(JNIEnv*, jclass, jint) {}

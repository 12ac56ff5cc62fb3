// Test access for the shell tests: the work area, window texts and enabling, and creating a
// shell from a thread other than the user-interface thread.
#include <jni.h>

#include <string>
#include <thread>

#include "shells/shells.h"
#include "vork/window_control.h"

// Declared here so the probe calls the shell constructor directly, with its own ErrorState,
// instead of going through a native.
HVL_EXPORT Shell* _Shell_New(Display* display, Shell* parent, uint32_t bits, ErrorState* error);

namespace {

// Started by startNewShell and joined by finishNewShell; the two must alternate, because assigning
// to a still-joinable std::thread calls std::terminate.
std::thread shellCreator;
// Written only by the creator thread and read only after the join, which orders the write before
// the read.
jint createdShell = 0;
jint createdError = 0;

HWND windowOf(jint control) { return hvlRecord<Control>(control)->window; }

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_zel_hvl_test_ShellProbe_setWorkArea(JNIEnv*, jclass, jint left, jint top, jint right,
                                                                    jint bottom) {
  VorkControl_SetWorkArea(left, top, right, bottom);
}

// Titles over 255 characters are cut off; the length GetWindowTextW returns, not the buffer size,
// sets the string's size.
JNIEXPORT jstring JNICALL Java_com_zel_hvl_test_ShellProbe_text(JNIEnv* env, jclass, jint control) {
  WCHAR text[256] = {};
  int length = GetWindowTextW(windowOf(control), text, 256);
  return env->NewString(reinterpret_cast<const jchar*>(text), length);
}

JNIEXPORT jboolean JNICALL Java_com_zel_hvl_test_ShellProbe_enabled(JNIEnv*, jclass, jint control) {
  return IsWindowEnabled(windowOf(control)) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_zel_hvl_test_ShellProbe_owner(JNIEnv*, jclass, jint control) {
  return static_cast<jint>(reinterpret_cast<uintptr_t>(GetParent(windowOf(control))));
}

JNIEXPORT void JNICALL Java_com_zel_hvl_test_ShellProbe_startNewShell(JNIEnv*, jclass, jint display, jint parent,
                                                                      jint style) {
  createdShell = 0;
  createdError = 0;
  shellCreator = std::thread([display, parent, style] {
    ErrorState error{};
    createdShell = hvlHandle(_Shell_New(hvlRecord<Display>(display), hvlRecord<Shell>(parent),
                                        static_cast<uint32_t>(style), &error));
    createdError = error.code;
  });
}

JNIEXPORT jint JNICALL Java_com_zel_hvl_test_ShellProbe_finishNewShell(JNIEnv*, jclass) {
  shellCreator.join();
  // A non-zero error code is returned in place of the handle; with no error the handle is
  // returned, 0 if the shell came back null.
  return createdError ? createdError : createdShell;
}

JNIEXPORT jboolean JNICALL Java_com_zel_hvl_test_ShellProbe_madeOnThread(JNIEnv*, jclass, jint control) {
  DWORD process = 0;
  // Compares the thread that owns the window with the calling thread; the process id is fetched
  // but unused.
  return GetWindowThreadProcessId(windowOf(control), &process) == GetCurrentThreadId() ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"

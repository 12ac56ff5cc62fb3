// What the event-path benchmarks share: a VM of their own on the toolkit's Java classes, a
// CallbackPeer object, a display whose callbacks go to that peer, and callback targets.
#pragma once

#include <cstdlib>
#include <string>

#include "controls/controls.h"
#include "display/display.h"
#include "support/window_classes.h"

extern "C" {
JNIEXPORT jint JNICALL Java_com_zel_hvl_r7tx_OS_Display_1New(JNIEnv*, jclass);
JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Display_1InitCallbacks(JNIEnv*, jclass, jint, jobject);
JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Display_1RegisterCallback(JNIEnv*, jclass, jint, jint, jstring,
                                                                         jstring);
}

struct BenchVm {
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  jclass peerClass = nullptr;
  jobject peer = nullptr;
  Display* display = nullptr;
};

// Creates the VM (with -Xrs, so the benchmark keeps its signals), the peer and the display.
inline bool benchVmStart(BenchVm& b) {
  std::string classPath = std::string("-Djava.class.path=") + VORK_HVL_CLASSES;
  JavaVMOption options[] = {{const_cast<char*>(classPath.c_str()), nullptr}, {const_cast<char*>("-Xrs"), nullptr}};
  JavaVMInitArgs args{JNI_VERSION_1_8, 2, options, JNI_FALSE};
  if (JNI_CreateJavaVM(&b.vm, reinterpret_cast<void**>(&b.env), &args) != JNI_OK) return false;
  b.peerClass = b.env->FindClass("com/zel/hvl/r7tx/CallbackPeer");
  if (!b.peerClass) return false;
  b.peer = b.env->NewGlobalRef(b.env->AllocObject(b.peerClass));
  b.display = hvlRecord<Display>(Java_com_zel_hvl_r7tx_OS_Display_1New(b.env, nullptr));
  Java_com_zel_hvl_r7tx_OS_Display_1InitCallbacks(b.env, nullptr, hvlHandle(b.display), b.peer);
  return true;
}

// Registers the peer's method for the callback id.
inline void benchVmRegister(BenchVm& b, uint32_t id, const char* method) {
  Java_com_zel_hvl_r7tx_OS_Display_1RegisterCallback(b.env, nullptr, hvlHandle(b.display), static_cast<jint>(id),
                                                     b.env->NewStringUTF("com/zel/hvl/r7tx/CallbackPeer"),
                                                     b.env->NewStringUTF(method));
}

// Makes the widget's callbacks go to the peer.
inline CallbackTarget* benchVmAttach(BenchVm& b, WidgetHead* widget) {
  auto* target = static_cast<CallbackTarget*>(std::calloc(1, sizeof(CallbackTarget)));
  target->peer = b.peer;
  target->widget = widget;
  target->display = b.display;
  widget->target = target;
  return target;
}

// Makes `record` a control of the display on a new top-level window of a plain class with the
// common procedure: the owner the benchmarks' widgets and menus hang on.
inline void benchVmOwner(BenchVm& b, Control* record, const char16_t* className, DWORD style, int width, int height) {
  registerPlainClass(className, DefWindowProcW);
  record->head.display = b.display;
  record->redrawEnabled = TRUE;
  record->classProc = DefWindowProcW;
  record->window =
      CreateWindowExW(0, className, nullptr, style, 0, 0, width, height, nullptr, nullptr, nullptr, nullptr);
  SetWindowLongPtrW(record->window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(record));
  SetWindowLongPtrW(record->window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(_Control_Proc));
}

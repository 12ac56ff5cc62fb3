// The toolkit's shared frame: what every part of libuxappro11 uses, and nothing a single part
// owns. Handles and the allocation of records, errors, the conversions between Java and native
// values, callbacks to Java peers and the key table. Each part declares its own records and
// services in its own header (display/display.h, graphics/graphics.h, images/images.h, ...).
//
// Names fixed by the exported interface: the Java_* natives (by the Java classes), the C-level
// exports without the hvl prefix (HVL_ErrorHandler, HVL_GetError, Win32Error_SetError,
// convertToJavaString, createJavaRect, createJavaPoint, convertToJavaStringArray,
// getCallbackLookup, getEnv, vaCallback*, and the parts' _Control_*, _Display_*, _Font_*,
// _Image_*, Control_* and Display_* functions), the error codes and callback ids Java reads,
// and the layout of ErrorState and of the records' heads (WidgetHead, Device) that those
// functions take. Everything else is ours and follows one style: hvl-prefixed camelCase
// functions, HVL_ upper-case constants, CamelCase records.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "winuser.h"

#define HVL_EXPORT extern "C" __attribute__((visibility("default")))

// ---- Toolkit error codes ---------------------------------------------------------------------
#define HVL_ERROR_NOT_AVAILABLE (-1)
#define HVL_ERROR_FAILED (-3)
#define HVL_ERROR_NO_MEMORY (-4)
#define HVL_ERROR_COLOUR_DEPTH (-5)
#define HVL_ERROR_IMAGE_FORMAT (-6)
#define HVL_ERROR_IMAGE_DATA (-8)

// ---- Callback ids ------------------------------------------------------------------------------
#define HVL_CB_BUTTON_CLICK 0u
#define HVL_CB_LIST_SELECTION 1u
#define HVL_CB_WINDOW_EVENT 2u
#define HVL_CB_SCROLL 3u
#define HVL_CB_COMBO_SELECTION 4u
#define HVL_CB_KEY 5u
#define HVL_CB_TEXT_CHANGED 6u
#define HVL_CB_POINTER 7u
#define HVL_CB_MENU_ITEM 8u
#define HVL_CB_FOCUS 9u
#define HVL_CB_PAINT 10u
#define HVL_CB_SHELL_RESIZED 11u
#define HVL_CB_SHELL_MOVED 12u
#define HVL_CB_WHEEL 17u
#define HVL_CB_POINTER_PRESSED 1458260670u

#define HVL_CALLBACK_CHAINS 20

// ---- Records -----------------------------------------------------------------------------------

struct ErrorState {
  int32_t code;
  const WCHAR* message;
  int32_t ownsMessage;
};

struct Display;
struct WidgetHead;

typedef void (*DisposeOperation)(void* record);

struct CallbackTarget {
  jobject peer;
  WidgetHead* widget;
  Display* display;
};

struct WidgetHead {
  Display* display;
  CallbackTarget* target;
  uint32_t style;
  DisposeOperation dispose;
};

// Device records (the display) begin with their dispose operation.
struct Device {
  DisposeOperation dispose;
};

struct CallbackEntry {
  const char* className;
  const char* methodName;
  jmethodID methodId;
  uint32_t id;
  CallbackEntry* next;
};

// Registered entries with small ids are also reachable directly by id (set at registration;
// entries are never removed), so dispatch on the user-interface thread walks no chain.
#define HVL_CALLBACK_DIRECT 32u

struct CallbackLookup {
  CallbackEntry** buckets;
  JavaVM* vm;
  jobject displayObject;
  CallbackEntry* direct[HVL_CALLBACK_DIRECT];  // by id below HVL_CALLBACK_DIRECT, or none
};

// ---- Handles -------------------------------------------------------------------------------------
// Records live in a low part of the address space, so that a record's address is the 32-bit
// handle Java keeps. Allocation answers zero-filled memory or null.
HVL_EXPORT void* hvlAllocate(size_t size);
HVL_EXPORT void hvlFree(void* record);
inline jint hvlHandle(const void* record) { return static_cast<jint>(reinterpret_cast<uintptr_t>(record)); }
template <typename T>
inline T* hvlRecord(jint handle) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(static_cast<uint32_t>(handle)));
}

// ---- Errors -------------------------------------------------------------------------------------
HVL_EXPORT void HVL_ErrorHandler(JNIEnv* env, const char* nativeName, ErrorState* error);
HVL_EXPORT jint HVL_GetError(ErrorState* error);
HVL_EXPORT void Win32Error_SetError(ErrorState* error, jint code, const WCHAR* text);
// Throws java.lang.OutOfMemoryError with the message (or ends the VM when the class is missing
// and nothing is pending).
void hvlThrowOutOfMemory(JNIEnv* env, const char* message);

// ---- Conversions ----------------------------------------------------------------------------------
HVL_EXPORT jstring convertToJavaString(JNIEnv* env, const WCHAR* text);
HVL_EXPORT jintArray createJavaRect(JNIEnv* env, jint x, jint y, jint width, jint height);
HVL_EXPORT jintArray createJavaPoint(JNIEnv* env, jint x, jint y);
HVL_EXPORT jobjectArray convertToJavaStringArray(JNIEnv* env, const WCHAR* const* texts);

// A Java string's characters as terminated UTF-16 text for the length of a native call.
// Short strings (item texts, labels) are copied into the record itself, without asking the VM
// for its characters or allocating; the record stays where it was opened until it is closed.
struct JavaText {
  JNIEnv* env;
  jstring string;
  const jchar* characters;  // from the VM
  WCHAR* copy;              // a terminated copy, when one was needed
  const WCHAR* text;        // what the operation receives; null for a null string
  bool failed;              // the VM could not hand out the characters (exception pending)
  WCHAR shortCopy[64];      // the terminated copy of a string shorter than this
};
void hvlJavaTextOpen(JavaText& text, JNIEnv* env, jstring string);
void hvlJavaTextClose(JavaText& text);

// ---- Callbacks ------------------------------------------------------------------------------------
HVL_EXPORT CallbackLookup* getCallbackLookup(CallbackTarget* target);
HVL_EXPORT jint getEnv(CallbackLookup* lookup, JNIEnv** env, BOOL* attached);
HVL_EXPORT void vaCallback(uint32_t id, const char* signature, CallbackTarget* target, ...);
HVL_EXPORT jboolean vaCallbackBoolean(uint32_t id, const char* signature, CallbackTarget* target, ...);
HVL_EXPORT jint vaCallbackInt(uint32_t id, const char* signature, CallbackTarget* target, ...);

// One caller per callback id.
HVL_EXPORT void hvlCallbackButtonClick(CallbackTarget* target);
HVL_EXPORT void hvlCallbackListSelection(CallbackTarget* target, jint index, jint kind);
HVL_EXPORT void hvlCallbackWindowEvent(CallbackTarget* target, jint event);
HVL_EXPORT void hvlCallbackScroll(CallbackTarget* target, jint value, jint kind);
HVL_EXPORT void hvlCallbackComboSelection(CallbackTarget* target, jint index);
HVL_EXPORT jboolean hvlCallbackKey(CallbackTarget* target, jint kind, jchar character, jint keyCode, jint modifiers);
HVL_EXPORT void hvlCallbackTextChanged(CallbackTarget* target);
HVL_EXPORT void hvlCallbackPointer(CallbackTarget* target, jint kind, jint x, jint y, jint button, jint modifiers);
HVL_EXPORT void hvlCallbackMenuItem(CallbackTarget* target);
HVL_EXPORT void hvlCallbackFocus(CallbackTarget* target, jint kind);
HVL_EXPORT void hvlCallbackPaint(CallbackTarget* target, jint x, jint y, jint width, jint height);
HVL_EXPORT void hvlCallbackShellResized(CallbackTarget* target, jint width, jint height);
HVL_EXPORT void hvlCallbackShellMoved(CallbackTarget* target, jint x, jint y);
HVL_EXPORT void hvlCallbackWheel(CallbackTarget* target, jint kind, jint x, jint y, jint modifiers, jint lines, jint notches);
HVL_EXPORT jint hvlCallbackPointerPressed(CallbackTarget* target, jint x, jint y);

// Key table shared by key translation and input injection: toolkit code to virtual key (first
// matching row) and back; 0 when the value is not in the table.
int hvlVirtualKeyOfCode(int code);
int hvlCodeOfVirtualKey(int virtualKey);

// ---- The shape of a native -------------------------------------------------------------------------
// Reports a failure and answers the failure value.
#define HVL_REPORT(env, name, error) \
  do {                               \
    if ((error).code != 0) HVL_ErrorHandler(env, name, &(error)); \
  } while (0)
// A constructor native's answer: the new record's handle, or 0 with the failure reported.
inline jint hvlHandleOrReport(JNIEnv* env, const char* name, const void* record, ErrorState& error) {
  if (error.code) {
    HVL_ErrorHandler(env, name, &error);
    return 0;
  }
  return hvlHandle(record);
}

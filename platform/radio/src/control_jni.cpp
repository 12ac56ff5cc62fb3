// The air's control interface for Java tests and the demo: class vork.radio.AirControl.
#include <jni.h>

#include <algorithm>
#include <string>

#include "vork/control.h"
#include "vork/radio_control.h"

namespace {
// Copies the Java string out before releasing the JVM's buffer; a null jstring, or a failed
// GetStringUTFChars, gives an empty string.
std::string utf8(JNIEnv* env, jstring text) {
  if (!text) return std::string();
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (!chars) return std::string();
  std::string result(chars);
  env->ReleaseStringUTFChars(text, chars);
  return result;
}

// The kind of failure a name gives ("socket", "radio", ...), or VORK_FAULT_KINDS for none.
VorkFaultKind faultKind(JNIEnv* env, jstring name) {
  // Scans every fault kind and compares the text with its VorkFault_Name. A null or unknown name
  // matches none and ends with the VORK_FAULT_KINDS sentinel.
  std::string text = utf8(env, name);
  for (int kind = 0; kind < VORK_FAULT_KINDS; ++kind) {
    if (text == VorkFault_Name(static_cast<VorkFaultKind>(kind))) return static_cast<VorkFaultKind>(kind);
  }
  return VORK_FAULT_KINDS;
}
}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_vork_radio_AirControl_configure(JNIEnv* env, jclass, jstring text) {
  return VorkRadio_Configure(utf8(env, text).c_str());
}

JNIEXPORT void JNICALL Java_vork_radio_AirControl_useFile(JNIEnv*, jclass) { VorkRadio_UseFile(); }

JNIEXPORT void JNICALL Java_vork_radio_AirControl_stackStatus(JNIEnv*, jclass, jint status) {
  VorkRadio_StackStatus(status);
}

JNIEXPORT jlong JNICALL Java_vork_radio_AirControl_counter(JNIEnv* env, jclass, jstring what) {
  return VorkRadio_Counter(utf8(env, what).c_str());
}

JNIEXPORT jstring JNICALL Java_vork_radio_AirControl_publishedRecords(JNIEnv* env, jclass) {
  // The first call, with no buffer and size 0, serves as a size query, and 64 bytes are added on
  // top. A query result of 200 gives a 264-character zero-filled buffer.
  std::string text(static_cast<size_t>(VorkRadio_PublishedRecords(nullptr, 0)) + 64, '\0');
  int length = VorkRadio_PublishedRecords(&text[0], static_cast<int>(text.size()));
  // Clamps the returned length to the buffer less its last byte, so the string never grows. With a
  // 264-byte buffer and a returned 300, the string becomes 263 characters.
  text.resize(std::min(static_cast<size_t>(length), text.size() - 1));
  return env->NewStringUTF(text.c_str());
}

JNIEXPORT void JNICALL Java_vork_radio_AirControl_resetCounters(JNIEnv*, jclass) { VorkRadio_ResetCounters(); }

JNIEXPORT jint JNICALL Java_vork_radio_AirControl_clockScale(JNIEnv*, jclass, jint scale) {
  // Returns the scale in force before this call; a zero or negative request is stored as 1.
  jint previous = static_cast<jint>(VorkControl_ClockScale());
  VorkControl_SetClockScale(scale > 0 ? static_cast<unsigned>(scale) : 1);
  return previous;
}

JNIEXPORT jboolean JNICALL Java_vork_radio_AirControl_armFault(JNIEnv* env, jclass, jstring kind, jint after,
                                                              jint count) {
  VorkFaultKind k = faultKind(env, kind);
  // Negative values are rejected before the unsigned casts, where -1 would turn into a huge count.
  if (k == VORK_FAULT_KINDS || after < 0 || count < 0) return JNI_FALSE;
  VorkControl_ArmFault(k, static_cast<unsigned>(after), static_cast<unsigned>(count));
  return JNI_TRUE;
}

JNIEXPORT void JNICALL Java_vork_radio_AirControl_disarmFault(JNIEnv* env, jclass, jstring kind) {
  VorkFaultKind k = faultKind(env, kind);
  // An unknown kind is silently ignored.
  if (k != VORK_FAULT_KINDS) VorkControl_DisarmFault(k);
}

JNIEXPORT jint JNICALL Java_vork_radio_AirControl_faultsFired(JNIEnv* env, jclass, jstring kind) {
  VorkFaultKind k = faultKind(env, kind);
  // An unknown kind reports 0 fired.
  return k == VORK_FAULT_KINDS ? 0 : static_cast<jint>(VorkControl_FaultsFired(k));
}
}

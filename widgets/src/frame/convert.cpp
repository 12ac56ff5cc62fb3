// Text and small arrays across the VM boundary.
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/hvl.h"

// Answers null for null text. The length is counted in 16-bit units up to the terminating zero,
// and the units go to the VM as they are, since the toolkit's text is already UTF-16.
HVL_EXPORT jstring convertToJavaString(JNIEnv* env, const WCHAR* text) {
  if (!text) return nullptr;
  size_t length = std::char_traits<char16_t>::length(text);
  return env->NewString(reinterpret_cast<const jchar*>(text), static_cast<jsize>(length));
}

// Answers a new int[4] holding {x, y, width, height}, or null when the VM could not make the
// array; an exception is then pending.
HVL_EXPORT jintArray createJavaRect(JNIEnv* env, jint x, jint y, jint width, jint height) {
  jintArray array = env->NewIntArray(4);
  if (!array || env->ExceptionCheck()) return nullptr;
  jint values[4] = {x, y, width, height};
  env->SetIntArrayRegion(array, 0, 4, values);
  return array;
}

// Answers a new int[2] holding {x, y}, or null with an exception pending, as createJavaRect does.
HVL_EXPORT jintArray createJavaPoint(JNIEnv* env, jint x, jint y) {
  jintArray array = env->NewIntArray(2);
  if (!array || env->ExceptionCheck()) return nullptr;
  jint values[2] = {x, y};
  env->SetIntArrayRegion(array, 0, 2, values);
  return array;
}

// Entries are counted up to the first null one, so {"a", "b", null} gives a String[2]. A null list
// gives an empty array.
HVL_EXPORT jobjectArray convertToJavaStringArray(JNIEnv* env, const WCHAR* const* texts) {
  jsize count = 0;
  while (texts && texts[count]) ++count;
  jclass stringClass = env->FindClass("java/lang/String");
  if (!stringClass) return nullptr;
  jobjectArray array = env->NewObjectArray(count, stringClass, nullptr);
  env->DeleteLocalRef(stringClass);
  if (!array || env->ExceptionCheck()) return nullptr;
  // A local frame with room for count references keeps the converted strings from filling the
  // caller's local reference table; popping it drops them once the array holds them. When the
  // frame cannot be pushed, the elements stay null.
  if (count && env->PushLocalFrame(count) == 0) {
    for (jsize i = 0; i < count; ++i) env->SetObjectArrayElement(array, i, convertToJavaString(env, texts[i]));
    env->PopLocalFrame(nullptr);
  }
  return array;
}

// The VM's characters are not promised to be terminated: the operation gets a terminated copy.
void hvlJavaTextOpen(JavaText& text, JNIEnv* env, jstring string) {
  // Every field is reset before anything else, so hvlJavaTextClose can run after any return below,
  // including the one for a null string.
  text.env = env;
  text.string = string;
  text.characters = nullptr;
  text.copy = nullptr;
  text.text = nullptr;
  text.failed = false;
  if (!string) return;
  jsize length = env->GetStringLength(string);
  // Strings of up to 63 units are read straight into shortCopy, leaving a slot for the terminator:
  // 63 units fill slots 0 to 62 and the zero goes in slot 63. A 64-unit string takes the VM path.
  if (length >= 0 && static_cast<size_t>(length) < sizeof text.shortCopy / sizeof text.shortCopy[0]) {
    env->GetStringRegion(string, 0, length, reinterpret_cast<jchar*>(text.shortCopy));
    text.shortCopy[length] = 0;
    text.text = text.shortCopy;
    return;
  }
  text.characters = env->GetStringChars(string, nullptr);
  if (!text.characters || env->ExceptionCheck()) {
    text.failed = true;
    return;
  }
  text.copy = static_cast<WCHAR*>(std::malloc((static_cast<size_t>(length) + 1) * sizeof(WCHAR)));
  // When the copy cannot be allocated, the VM's characters are given back at once and
  // OutOfMemoryError is thrown, so the caller only has to check failed.
  if (!text.copy) {
    env->ReleaseStringChars(string, text.characters);
    text.characters = nullptr;
    hvlThrowOutOfMemory(env, "Failed to copy a string");
    text.failed = true;
    return;
  }
  std::memcpy(text.copy, text.characters, static_cast<size_t>(length) * sizeof(WCHAR));
  text.copy[length] = 0;
  text.text = text.copy;
}

// Works after any outcome of open: characters are released only while they are held, and freeing a
// null copy does nothing.
void hvlJavaTextClose(JavaText& text) {
  if (text.characters) text.env->ReleaseStringChars(text.string, text.characters);
  std::free(text.copy);
  text.characters = nullptr;
  text.copy = nullptr;
  text.text = nullptr;
}

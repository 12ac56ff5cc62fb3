// Class lookup, failure reporting, address texts and the stack-opened rule.
#include "bluez/common.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "bluez/text.h"

namespace bluez {

namespace {
// The class that throwBlueZ looks up, first through the resolver and then through the VM's own
// lookup.
const char kExceptionClass[] = "de/brelna/bluetooth/stack/BlueZException";
std::mutex keepLock;
}  // namespace

// A function-local static, so the shared state exists from the first call on and is never torn
// down.
Shared& shared() {
  static Shared state;
  return state;
}

// The lock keeps two threads from both creating a global reference. Each field is set only while
// it is still null, so once a resolver is kept, later calls with another resolver change nothing.
void keepResolver(JNIEnv* env, jobject classResolver) {
  std::lock_guard<std::mutex> guard(keepLock);
  Shared& state = shared();
  if (!state.vm) env->GetJavaVM(&state.vm);
  if (!state.classResolver && classResolver) state.classResolver = env->NewGlobalRef(classResolver);
}

bool describeAndClear(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

jclass resolveClass(JNIEnv* env, const char* name) {
  jobject resolver = shared().classResolver;
  // Without a resolver, FindClass answers directly, and its exception stays pending when the class
  // is missing.
  if (!resolver) return env->FindClass(name);
  // Whatever an earlier step left pending (a lookup that threw) is shown and cleared first, so
  // that the lookup itself never runs with an exception pending.
  describeAndClear(env);
  jclass resolverClass = env->GetObjectClass(resolver);
  jmethodID createClass =
      resolverClass ? env->GetMethodID(resolverClass, "createClass", "(Ljava/lang/String;)Ljava/lang/Class;") : nullptr;
  // When createClass cannot be found, its lookup failure is cleared here, so the answer is null
  // with nothing pending.
  describeAndClear(env);
  jclass result = nullptr;
  jstring text = env->NewStringUTF(name);
  if (createClass && text) {
    result = static_cast<jclass>(env->CallObjectMethod(resolver, createClass, text));
    // A resolver that threw gives no class; its exception stays pending for the caller.
    if (env->ExceptionCheck() && result) {
      env->DeleteLocalRef(result);
      result = nullptr;
    }
  }
  if (text) env->DeleteLocalRef(text);
  if (resolverClass) env->DeleteLocalRef(resolverClass);
  return result;
}

void throwBlueZ(JNIEnv* env, const char* message) {
  jclass type = resolveClass(env, kExceptionClass);
  if (!type) {
    // The resolver gave nothing (or failed): the VM's own lookup still knows the class.
    describeAndClear(env);
    type = env->FindClass(kExceptionClass);
  }
  // ThrowNew answers a negative value when the exception could not be thrown; only then is the
  // message printed.
  if (!type || env->ThrowNew(type, message) < 0) {
    std::fputs("** Error throwing BlueZ exception - exiting **\n", stdout);
    std::printf("Message:\n%s\n", message);
    std::fflush(stdout);
  }
  if (type) env->DeleteLocalRef(type);
}

bool requireOpen(JNIEnv* env, bool open, const char* method) {
  if (open) return true;
  // For example, method "hciInquiry" gives "Stack not initialized (hciInquiry)".
  std::string message = std::string("Stack not initialized (") + method + ")";
  throwBlueZ(env, message.c_str());
  return false;
}

std::u16string textFromDeviceBytes(const char* bytes, size_t max) {
  std::u16string text;
  size_t length = 0;
  while (length < max && bytes[length]) ++length;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < length;) {
    unsigned c = p[i];
    // The lead byte decides how many continuation bytes follow: C2–DF one, E0 and above two, F0–F4
    // three; other bytes take the Latin-1 path.
    size_t extra = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
    if (extra > 0) {
      // The mask keeps the lead byte's payload bits: 0x1F for one extra byte, 0x0F for two, 0x07
      // for three. For example, C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9 (é).
      unsigned code = c & (0x3F >> extra);
      bool ok = true;
      for (size_t k = 1; ok && k <= extra; ++k) {
        // A sequence cut off by the end or broken by a byte outside 10xxxxxx is rejected. Its lead
        // byte then falls through to Latin-1, and the next byte is read anew.
        if (i + k >= length || (p[i + k] & 0xC0) != 0x80) ok = false;
        else code = code << 6 | (p[i + k] & 0x3F);
      }
      // No overlong forms, surrogates or values beyond U+10FFFF.
      if (ok && ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
                 (code >= 0xD800 && code <= 0xDFFF)))
        ok = false;
      if (ok) {
        // Code points above U+FFFF become a surrogate pair. For example, F0 9F 98 80 gives
        // 0x1F600, then 0xF600, then 0xD83D followed by 0xDE00.
        if (code >= 0x10000) {
          code -= 0x10000;
          text += static_cast<char16_t>(0xD800 + (code >> 10));
          text += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
          text += static_cast<char16_t>(code);
        }
        i += extra + 1;
        continue;
      }
    }
    text += static_cast<char16_t>(c);  // ASCII, or a byte that is no part of valid UTF-8: Latin-1
    ++i;
  }
  return text;
}

jstring newStringFromDeviceText(JNIEnv* env, const char* bytes, size_t max) {
  std::u16string text = textFromDeviceBytes(bytes, max);
  // NewString takes UTF-16 code units, which is what the char16_t buffer holds, one jchar each.
  return env->NewString(reinterpret_cast<const jchar*>(text.data()), static_cast<jsize>(text.size()));
}

void formatAddress(const uint8_t a[6], char text[18]) {
  // The buffer size of 18 is 17 characters plus the NUL.
  std::snprintf(text, 18, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
}

void formatAddressPlain(const uint8_t a[6], char text[13]) {
  std::snprintf(text, 13, "%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
}

namespace {
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool parseAddress(const char* text, uint8_t address[6]) {
  if (!text) return false;
  size_t length = std::strlen(text);
  // Seventeen characters are the least that reach position 15 plus one more digit.
  if (length < 17) return false;
  for (int pair = 0; pair < 6; ++pair) {
    size_t at = static_cast<size_t>(pair) * 3;
    if (hexDigit(text[at]) < 0) return false;
    unsigned value = 0;
    // For example, "12:34:56:78:9A:BC" reads "12" at position 0 and stops at ':', giving 0x12.
    // Position 3 then gives 0x34, and so on.
    for (size_t i = at; i < length && hexDigit(text[i]) >= 0; ++i) value = value << 4 | hexDigit(text[i]);
    address[pair] = static_cast<uint8_t>(value);
  }
  return true;
}

bool parseAddress(JNIEnv* env, jstring text, uint8_t address[6]) {
  if (!text) return false;
  // GetStringUTFChars gives modified UTF-8, which is plain ASCII for any address text. A null
  // answer (the VM could not provide the text) counts as a parse failure.
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (!chars) return false;
  bool ok = parseAddress(chars, address);
  env->ReleaseStringUTFChars(text, chars);
  return ok;
}

}  // namespace bluez

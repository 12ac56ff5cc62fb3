// Failure reporting: filling an ErrorState from an operating-system error or a toolkit code,
// and handing it to the Java error handler.
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/hvl.h"

namespace {

// Counts 16-bit units before the terminator; a null text has length 0.
size_t textLength(const WCHAR* text) { return text ? std::char_traits<char16_t>::length(text) : 0; }

// Frees the message only when this code allocated it (ownsMessage), then clears both fields so
// that a later call does not free it again.
void releaseMessage(ErrorState* error) {
  if (error->ownsMessage) std::free(const_cast<WCHAR*>(error->message));
  error->message = nullptr;
  error->ownsMessage = 0;
}

}  // namespace

// Answers 0, meaning no failure, for a null error state.
HVL_EXPORT jint HVL_GetError(ErrorState* error) { return error ? error->code : 0; }

// Any earlier message is dropped first. A negative code is a toolkit code: it is stored as it is,
// and the text is kept by reference and not owned, so the text must outlive the error state. A
// code of zero or more is an operating-system error and goes through FormatMessage.
HVL_EXPORT void Win32Error_SetError(ErrorState* error, jint code, const WCHAR* text) {
  if (!error) return;
  releaseMessage(error);
  if (code < 0) {
    error->code = code;
    error->message = text;
    return;
  }
  // Both memory-shortage system errors become HVL_ERROR_NO_MEMORY and every other becomes
  // HVL_ERROR_FAILED. After this, the system code appears only in the message text.
  error->code = (code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_OUTOFMEMORY) ? HVL_ERROR_NO_MEMORY
                                                                                  : HVL_ERROR_FAILED;
  WCHAR* system = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                reinterpret_cast<LPWSTR>(&system), 0, nullptr);
  const WCHAR* tail = length && system ? system : u"FormatMessage failed";
  size_t first = textLength(text), second = textLength(tail);
  // The message is text, then "::", then the system text, then a zero. For example, a 24-unit text
  // with a 30-unit system text needs 24 + 2 + 30 + 1 = 57 units. When malloc fails, the code is
  // still set but the message stays null.
  auto* message = static_cast<WCHAR*>(std::malloc((first + 2 + second + 1) * sizeof(WCHAR)));
  if (message) {
    if (first) std::memcpy(message, text, first * sizeof(WCHAR));
    message[first] = u':';
    message[first + 1] = u':';
    std::memcpy(message + first + 2, tail, second * sizeof(WCHAR));
    message[first + 2 + second] = 0;
    error->message = message;
    error->ownsMessage = 1;
  }
  // The system buffer was allocated by FormatMessage (FORMAT_MESSAGE_ALLOCATE_BUFFER), so it is
  // given back with LocalFree once its text has been copied.
  if (system) LocalFree(system);
}

HVL_EXPORT void HVL_ErrorHandler(JNIEnv* env, const char* nativeName, ErrorState* error) {
  // The handler is read from a static field of the OS class. When the class or the field cannot be
  // found, the message is freed and nothing is reported. When the field is null, FatalError ends
  // the VM.
  jclass os = env->FindClass("com/zel/hvl/r7tx/OS");
  if (!os) {
    releaseMessage(error);
    return;
  }
  jfieldID field = env->GetStaticFieldID(os, "hvlErrorHandler", "Lcom/zel/hvl/HVLErrorHandler;");
  if (!field) {
    releaseMessage(error);
    return;
  }
  jobject handler = env->GetStaticObjectField(os, field);
  if (!handler) env->FatalError("Error occured and no error handler has been set");
  jstring name = env->NewStringUTF(nativeName);
  // The pointer is kept only to tell, after the message has been freed, whether a null Java string
  // means the conversion failed or that there was no text.
  const WCHAR* messageText = error->message;
  jstring message = convertToJavaString(env, messageText);
  // The native message is freed before the Java call, since Java now holds its own copy.
  // error->code is still read below, because releaseMessage leaves the code alone.
  releaseMessage(error);
  if (!name) return;
  if (messageText && !message) return;
  jclass handlerClass = env->GetObjectClass(handler);
  jmethodID respond = env->GetMethodID(handlerClass, "respond", "(Ljava/lang/String;ILjava/lang/String;)V");
  if (!respond) return;
  // respond receives the native's name, the toolkit or mapped code, and the message, which is null
  // when there was no text.
  env->CallVoidMethod(handler, respond, name, static_cast<jint>(error->code), message);
  env->DeleteLocalRef(handlerClass);
  env->DeleteLocalRef(name);
  if (message) env->DeleteLocalRef(message);
  env->DeleteLocalRef(handler);
  env->DeleteLocalRef(os);
}

// When OutOfMemoryError cannot be found and no exception is pending, FatalError ends the VM. When
// the lookup itself left an exception pending, that exception is the one Java sees.
void hvlThrowOutOfMemory(JNIEnv* env, const char* message) {
  jclass error = env->FindClass("java/lang/OutOfMemoryError");
  if (error) {
    env->ThrowNew(error, message);
    env->DeleteLocalRef(error);
    return;
  }
  if (!env->ExceptionCheck()) env->FatalError(message);
}

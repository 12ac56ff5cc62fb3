// The text clipboard natives over the device-wide clipboard.
#include <cstring>
#include <string>

#include "frame/hvl.h"

#define ESWT_NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_com_zel_hvl_eswt_OS_##name

// Returns the clipboard's Unicode text as a Java string, or null when no text is offered, the
// clipboard can't be opened or closing fails; both int arguments are ignored.
ESWT_NATIVE(jstring, Clipboard_1GetText)(JNIEnv* env, jclass, jint, jint) {
  ErrorState error{};
  // Checked before opening, so a clipboard without text gives null and no error report.
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return nullptr;
  if (!OpenClipboard(nullptr)) {
    Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unabled to open clipboard");
    HVL_REPORT(env, "Clipboard_GetText", error);
    return nullptr;
  }
  jstring result = nullptr;
  // The handle is read directly as the text and is not freed, since the clipboard keeps owning it.
  auto* text = static_cast<const WCHAR*>(GetClipboardData(CF_UNICODETEXT));
  if (!text) {
    Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to copy text from clipboard");
  } else {
    result = convertToJavaString(env, text);
    // A pending Java exception already explains a null result, so only a silent failure is
    // recorded as out of memory.
    if (!result && !env->ExceptionCheck())
      Win32Error_SetError(&error, HVL_ERROR_NO_MEMORY, u"Cannot create copy of global string");
  }
  // When closing fails, any earlier error is reported along with the closing error and the string
  // is dropped.
  if (!CloseClipboard()) {
    ErrorState closing{};
    Win32Error_SetError(&closing, static_cast<jint>(GetLastError()), u"Unable to close the clipboard");
    HVL_REPORT(env, "Clipboard_GetText", error);
    HVL_REPORT(env, "Clipboard_GetText", closing);
    return nullptr;
  }
  HVL_REPORT(env, "Clipboard_GetText", error);
  return result;
}

// Replaces the clipboard contents with the text; a null Java string stores an empty text.
ESWT_NATIVE(void, Clipboard_1SetText)(JNIEnv* env, jclass, jstring text) {
  ErrorState error{};
  JavaText t{};
  hvlJavaTextOpen(t, env, text);
  if (t.failed) return;
  const WCHAR* value = t.text ? t.text : u"";
  if (!OpenClipboard(nullptr)) {
    Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to open the clipboard");
  } else {
    if (!EmptyClipboard()) {
      Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to empty the clipboard");
    } else {
      // The length leaves out the terminator, so "ab" needs 3 units, that is 6 bytes.
      size_t length = std::char_traits<char16_t>::length(value);
      HLOCAL block = LocalAlloc(LMEM_MOVEABLE, (length + 1) * sizeof(WCHAR));
      if (!block) {
        Win32Error_SetError(&error, HVL_ERROR_NO_MEMORY, u"Unable to allocate global copy of text");
      } else {
        std::memcpy(LocalLock(block), value, (length + 1) * sizeof(WCHAR));
        LocalUnlock(block);
        if (!SetClipboardData(CF_UNICODETEXT, block)) {
          Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to set text in clipboard");
          LocalFree(block);  // refused: still ours
        }
      }
    }
    // A closing failure is recorded only when nothing failed before, so the first failure is the
    // one reported.
    if (!CloseClipboard() && !error.code)
      Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to close the clipboard");
  }
  hvlJavaTextClose(t);
  HVL_REPORT(env, "Clipboard_SetText", error);
}

// Single- and multi-line text controls on the system's "EDIT" class.
#include <cstring>
#include <new>
#include <string>

#include "controls/kinds.h"

namespace {

struct Text {
  Scrollable scrollable;
  BOOL replacing;  // the library is replacing text: no modified callback
};

Text* textRecord(jint handle) { return hvlRecord<Text>(handle); }
HWND windowOf(jint handle) { return textRecord(handle)->scrollable.control.window; }

// Java's line feeds become CR LF unless the text already pairs its first one.
std::u16string convertLineEnds(const WCHAR* text) {
  std::u16string in = text ? text : u"";
  size_t first = in.find(u'\n');
  if (first == std::u16string::npos || (first > 0 && in[first - 1] == u'\r')) return in;
  std::u16string out;
  out.reserve(in.size() + 8);
  for (char16_t c : in) {
    if (c == u'\n') out += u'\r';
    out += c;
  }
  return out;
}

jint borderGrowth(HWND window) {
  auto exStyle = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
  auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  if (exStyle & WS_EX_CLIENTEDGE) return 2 * GetSystemMetrics(SM_CXEDGE) + 2;
  if ((exStyle & WS_EX_STATICEDGE) || (style & WS_BORDER)) return 2 * GetSystemMetrics(SM_CXBORDER) + 2;
  return 2;
}

void minimumSize(Text* text, HWND window, jint* size) {
  uint32_t bits = text->scrollable.control.head.style;
  MetricsContext measuring(window);
  const TEXTMETRICW& metrics = measuring.metrics;
  int length = GetWindowTextLengthW(window);
  jint width = 0, height = 0;
  if (length > 0) {
    std::u16string buffer(static_cast<size_t>(length) + 1, u'\0');
    int got = GetWindowTextW(window, &buffer[0], length + 1);
    RECT r{0, 0, 0, 0};
    DrawTextW(measuring.dc, buffer.data(), got, &r, DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
    width = r.right - r.left;
  }
  auto lines = static_cast<jint>(SendMessageW(window, EM_GETLINECOUNT, 0, 0));
  height = lines * metrics.tmHeight;
  if (width == 0) width = 64;
  if (height == 0) height = 64;
  LRESULT margins = SendMessageW(window, EM_GETMARGINS, 0, 0);
  width += LOWORD(margins) + HIWORD(margins);
  if (bits & 0x20000) width += GetSystemMetrics(SM_CXVSCROLL);
  if (bits & 0x10000) {
    height += GetSystemMetrics(SM_CYHSCROLL);
    if (bits & 0x800) width += 1;
  }
  jint border = (bits & 0x800) ? borderGrowth(window) : 2;
  size[0] = width + border;
  size[1] = height + border;
}

LRESULT textProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* text = reinterpret_cast<Text*>(GetWindowLongPtrW(window, GWL_USERDATA));
  if (!text) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WMX_COMMAND:
      if (HIWORD(wParam) == EN_CHANGE) {
        if (!text->replacing && text->scrollable.control.head.target)
          hvlCallbackTextChanged(text->scrollable.control.head.target);
        return 1;
      }
      break;
    case WMX_GET_MINIMUM_SIZE:
      if (lParam) minimumSize(text, window, reinterpret_cast<jint*>(lParam));
      return 0;
  }
  return hvlScrollableProc(&text->scrollable.control, window, message, wParam, lParam);
}

jint newText(JNIEnv* env, const char* name, jint parent, uint32_t bits, DWORD windowStyle) {
  ErrorState error{};
  Control* control = _Control_New(u"EDIT", sizeof(Text), textProc, hvlRecord<Control>(parent), bits, windowStyle, 0,
                                  &error);
  if (!control) {
    HVL_REPORT(env, name, error);
    return 0;
  }
  SendMessageW(control->window, EM_LIMITTEXT, 0, 0);
  control->head.dispose = _Dispose_Scrollable;
  control->colourQueryMessage = WM_CTLCOLOREDIT;
  return hvlHandle(control);
}

// The column sizes of text fields and areas.
jintArray columnSize(JNIEnv* env, jint handle, jint rows, jint columns, bool field) {
  HWND window = windowOf(handle);
  uint32_t bits = textRecord(handle)->scrollable.control.head.style;
  MetricsContext measuring(window);
  const TEXTMETRICW& metrics = measuring.metrics;
  jint column = field ? static_cast<jint>(metrics.tmAveCharWidth * 1.4) : metrics.tmAveCharWidth;
  LRESULT margins = SendMessageW(window, EM_GETMARGINS, 0, 0);
  jint width = columns * column + LOWORD(margins) + HIWORD(margins);
  jint height = (field ? 1 : rows) * metrics.tmHeight;
  if (bits & 0x20000) width += GetSystemMetrics(SM_CXVSCROLL);
  if (bits & 0x10000) {
    height += GetSystemMetrics(SM_CYHSCROLL);
    if (bits & 0x800) width += 1;
  }
  if (bits & 0x800) {
    jint grow = 2 * _Control_GetBorderWidth(window) + 3;
    width += grow;
    height += grow;
  }
  return createJavaPoint(env, width, height);
}

// The window text, or null with the error filled when there is no memory for it.
WCHAR* windowText(HWND window, int* length) {
  *length = GetWindowTextLengthW(window);
  auto* buffer = new (std::nothrow) WCHAR[static_cast<size_t>(*length) + 2];
  if (!buffer) return nullptr;
  *length = GetWindowTextW(window, buffer, *length + 2);
  return buffer;
}

}  // namespace

#define ESWT_NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_com_zel_hvl_eswt_OS_##name

ESWT_NATIVE(jint, TextField_1New)(JNIEnv* env, jclass, jint parent, jint style) {
  auto bits = static_cast<uint32_t>(style);
  DWORD windowStyle = _Control_Style() | ES_AUTOHSCROLL | ((bits & 0x800) ? WS_BORDER : 0);
  return newText(env, "TextField_New", parent, bits, windowStyle);
}

ESWT_NATIVE(jint, TextArea_1New)(JNIEnv* env, jclass, jint parent, jint style) {
  auto bits = static_cast<uint32_t>(style);
  DWORD windowStyle = _Scrollable_Style(bits) | ((bits & 0x800) ? WS_BORDER : 0);
  windowStyle |= (bits & 0x10000) ? (ES_MULTILINE | ES_NOHIDESEL) : (ES_MULTILINE | ES_NOHIDESEL | ES_AUTOHSCROLL);
  if (!(bits & 0x20000)) windowStyle |= ES_AUTOVSCROLL;
  if (bits & 0x100) windowStyle &= ~static_cast<DWORD>(WS_HSCROLL | ES_AUTOHSCROLL);
  return newText(env, "TextArea_New", parent, bits, windowStyle);
}

ESWT_NATIVE(jintArray, TextField_1GetMinimumSize)(JNIEnv* env, jclass, jint handle, jint columns) {
  return columnSize(env, handle, 1, columns, true);
}

ESWT_NATIVE(jintArray, TextArea_1GetMinimumSize)(JNIEnv* env, jclass, jint handle, jint rows, jint columns) {
  return columnSize(env, handle, rows, columns, false);
}

ESWT_NATIVE(jint, AbstractTextComponent_1GetCharCount)(JNIEnv*, jclass, jint handle) {
  return GetWindowTextLengthW(windowOf(handle));
}

ESWT_NATIVE(jstring, AbstractTextComponent_1GetText)(JNIEnv* env, jclass, jint handle) {
  HWND window = windowOf(handle);
  if (GetWindowTextLengthW(window) == 0) return convertToJavaString(env, u"");
  int length = 0;
  WCHAR* text = windowText(window, &length);
  if (!text) {
    ErrorState error{};
    Win32Error_SetError(&error, -3, u"Unable to allocate memory for text");
    HVL_REPORT(env, "AbstractTextComponent_GetText", error);
    return nullptr;
  }
  jstring result = convertToJavaString(env, text);
  delete[] text;
  return result;
}

ESWT_NATIVE(void, AbstractTextComponent_1SetText)(JNIEnv* env, jclass, jint handle, jstring string) {
  JavaText text;
  hvlJavaTextOpen(text, env, string);
  if (!text.failed) {
    std::u16string converted = convertLineEnds(text.text);
    SetWindowTextW(windowOf(handle), converted.c_str());
  }
  hvlJavaTextClose(text);
}

ESWT_NATIVE(jintArray, AbstractTextComponent_1GetSelection)(JNIEnv* env, jclass, jint handle) {
  DWORD start = 0, end = 0;
  SendMessageW(windowOf(handle), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  return createJavaPoint(env, static_cast<jint>(start), static_cast<jint>(end));
}

ESWT_NATIVE(jstring, AbstractTextComponent_1GetSelectionText)(JNIEnv* env, jclass, jint handle) {
  HWND window = windowOf(handle);
  DWORD start = 0, end = 0;
  SendMessageW(window, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  if (static_cast<int>(end) - static_cast<int>(start) <= 0) return convertToJavaString(env, u"");
  int length = 0;
  WCHAR* text = windowText(window, &length);
  auto count = static_cast<size_t>(end - start);
  auto* part = text ? new (std::nothrow) WCHAR[count + 1] : nullptr;
  if (!part) {
    delete[] text;
    ErrorState error{};
    Win32Error_SetError(&error, -3, u"Unable to allocate memory to substring selection text");
    HVL_REPORT(env, "AbstractTextComponent_GetSelectionText", error);
    return nullptr;
  }
  // The selection lies inside the text the control reports.
  if (start > static_cast<DWORD>(length)) start = static_cast<DWORD>(length);
  if (start + count > static_cast<size_t>(length)) count = static_cast<size_t>(length) - start;
  std::memcpy(part, text + start, count * sizeof(WCHAR));
  part[count] = 0;
  jstring result = convertToJavaString(env, part);
  delete[] part;
  delete[] text;
  return result;
}

ESWT_NATIVE(void, AbstractTextComponent_1SetSelection)(JNIEnv*, jclass, jint handle, jint start, jint end) {
  HWND window = windowOf(handle);
  SendMessageW(window, EM_SETSEL, static_cast<WPARAM>(start), static_cast<LPARAM>(end));
  SendMessageW(window, EM_SCROLLCARET, 0, 0);
}

ESWT_NATIVE(void, AbstractTextComponent_1SelectAll)(JNIEnv*, jclass, jint handle) {
  SendMessageW(windowOf(handle), EM_SETSEL, 0, static_cast<LPARAM>(-1));
}

ESWT_NATIVE(void, AbstractTextComponent_1SetCaretPosition)(JNIEnv*, jclass, jint handle, jint position) {
  HWND window = windowOf(handle);
  SendMessageW(window, EM_SETSEL, static_cast<WPARAM>(position), static_cast<LPARAM>(position));
  SendMessageW(window, EM_SCROLLCARET, 0, 0);
}

ESWT_NATIVE(void, AbstractTextComponent_1Replace)(JNIEnv* env, jclass, jint handle, jstring string, jint start,
                                                  jint end) {
  Text* record = textRecord(handle);
  HWND window = windowOf(handle);
  JavaText text;
  hvlJavaTextOpen(text, env, string);
  if (!text.failed) {
    std::u16string converted = convertLineEnds(text.text);
    SendMessageW(window, EM_SETSEL, static_cast<WPARAM>(start), static_cast<LPARAM>(end));
    SendMessageW(window, EM_SCROLLCARET, 0, 0);
    record->replacing = TRUE;
    SendMessageW(window, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(converted.c_str()));
    record->replacing = FALSE;
  }
  hvlJavaTextClose(text);
}

ESWT_NATIVE(void, AbstractTextComponent_1SetEchoChar)(JNIEnv*, jclass, jint handle, jchar echo) {
  HWND window = windowOf(handle);
  auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(echo ? style | ES_PASSWORD : style & ~static_cast<DWORD>(ES_PASSWORD)));
  SendMessageW(window, EM_SETPASSWORDCHAR, echo, 0);
  InvalidateRect(window, nullptr, TRUE);
}

ESWT_NATIVE(void, AbstractTextComponent_1SetEditable)(JNIEnv*, jclass, jint handle, jboolean editable) {
  SendMessageW(windowOf(handle), EM_SETREADONLY, editable ? FALSE : TRUE, 0);
}

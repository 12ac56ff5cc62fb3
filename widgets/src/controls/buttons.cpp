// Push buttons, check boxes and radio buttons on the system's "BUTTON" class.
#include "controls/kinds.h"

namespace {

// The Control must stay the first member: _Control_New allocates sizeof(Button) and returns a
// Control*, and buttonProc reads the same user-data pointer back as a Button* and passes
// &button->control on.
struct Button {
  Control control;
  // TRUE only while WMX_SET_FOCUS is inside SetFocus on a radio button, so that a WMX_COMMAND
  // arriving during that focus change neither toggles the check nor fires a click.
  BOOL focusInProgress;  // the library itself is giving a radio button the focus
};

const DWORD radioStyle = 0x4;

// The system may change a radio button's style when its check changes; the style is kept.
void setCheck(HWND window, bool checked) {
  // The style is read before BM_SETCHECK and written back after it, so any style change the
  // message makes is undone.
  LONG style = GetWindowLongW(window, GWL_STYLE);
  SendMessageW(window, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  SetWindowLongW(window, GWL_STYLE, style);
}

void minimumSize(HWND window, jint* size) {
  MetricsContext measuring(window);
  const TEXTMETRICW& metrics = measuring.metrics;
  WCHAR text[512];
  // A label longer than the buffer is measured by its first 511 characters.
  int length = GetWindowTextW(window, text, 512);
  // With an empty label the width stays 0, the height is the font's, and extra stays 0.
  SIZE extent{0, metrics.tmHeight};
  int extra = 0;
  if (length > 0) {
    GetTextExtentPoint32W(measuring.dc, text, length, &extent);
    // The gap between the mark and the text is the average character width, but never less than 8
    // pixels.
    extra = metrics.tmAveCharWidth > 8 ? metrics.tmAveCharWidth : 8;
  }
  auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  jint width, height;
  // Kinds carrying bit 0x2 or 0x4 (Checkbox_New's 0x10002, RadioButton_New's 0x4) put the mark
  // beside the text. The height is the taller of the text and the small-icon height plus 3; for
  // example, tmHeight 16 and SM_CYSMICON 16 give a mark of 19 and a height of 19.
  if (style & (0x2 | 0x4)) {
    width = extra + GetSystemMetrics(SM_CXSMICON) + extent.cx;
    int mark = GetSystemMetrics(SM_CYSMICON) + 3;
    height = extent.cy > mark ? extent.cy : mark;
  } else {
    // Push buttons add a fixed padding: a label measuring 20 by 16 gives 32 by 26 before the
    // border.
    width = extent.cx + 12;
    height = extent.cy + 10;
  }
  // The border is counted on both sides, so a border width of 2 adds 4 to each dimension.
  jint border = 2 * _Control_GetBorderWidth(window);
  size[0] = width + border;
  size[1] = height + border;
}

LRESULT buttonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* button = reinterpret_cast<Button*>(GetWindowLongPtrW(window, GWL_USERDATA));
  // A window with no record attached yet gets only the default handling.
  if (!button) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WMX_SET_FOCUS: {
      bool radio = (GetWindowLongW(window, GWL_STYLE) & radioStyle) != 0;
      if (radio) button->focusInProgress = TRUE;
      HWND previous = SetFocus(reinterpret_cast<HWND>(wParam));
      if (radio) button->focusInProgress = FALSE;
      // Answers 1 when some window had the focus before the move, as WMX_SET_FOCUS does in
      // hvlControlProc.
      return previous ? 1 : 0;
    }
    case WMX_COMMAND:
      // Only notifications whose high word is zero toggle the check and report a click. Answering
      // 0 tells hvlControlProc that the reflected command was handled.
      if (wParam < 0x10000) {
        bool radio = (GetWindowLongW(window, GWL_STYLE) & radioStyle) != 0;
        if (!(radio && button->focusInProgress)) {
          // Sets the opposite of the current check, through setCheck so that the style survives.
          setCheck(window, SendMessageW(window, BM_GETCHECK, 0, 0) == 0);
          if (button->control.head.target) hvlCallbackButtonClick(button->control.head.target);
        }
      }
      return 0;
    case WMX_GET_MINIMUM_SIZE:
      if (lParam) minimumSize(window, reinterpret_cast<jint*>(lParam));
      return 0;
    case WMX_GET_DEFAULT_BACKGROUND: {
      auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
      // Kinds with the mark take their parent's default background, unless the low four style bits
      // equal 0xB. Everything else, including any button without a parent, uses the button face
      // colour.
      if ((style & (0x2 | 0x4)) && (style & 0xF) != 0xB) {
        HWND parent = GetParent(window);
        if (parent) return SendMessageW(parent, WMX_GET_DEFAULT_BACKGROUND, wParam, lParam);
      }
      return static_cast<LRESULT>(GetSysColor(COLOR_BTNFACE));
    }
  }
  return hvlControlProc(&button->control, window, message, wParam, lParam);
}

jint newButton(JNIEnv* env, const char* name, jint parent, jint style, DWORD kind) {
  ErrorState error{};
  auto bits = static_cast<uint32_t>(style);
  // The first set bit among 0x1, 0x2 and 0x4 picks the alignment bits; for example, style 0x6
  // gives 0x300.
  DWORD align = (bits & 0x1) ? 0x100 : (bits & 0x2) ? 0x300 : (bits & 0x4) ? 0x200 : 0;
  DWORD exStyle = (bits & 0x800) ? WS_EX_CLIENTEDGE : 0;
  Control* control = _Control_New(u"BUTTON", sizeof(Button), buttonProc, hvlRecord<Control>(parent), bits,
                                  _Control_Style() | align | kind, exStyle, &error);
  if (!control) {
    HVL_REPORT(env, name, error);
    return 0;
  }
  // Every kind except the push button (0x10000) inherits its background; the InheritsBackground
  // native reports this flag.
  if (kind != 0x10000) control->inheritsBackground = TRUE;
  return hvlHandle(control);
}

}  // namespace

#define ESWT_NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_com_zel_hvl_eswt_OS_##name

ESWT_NATIVE(jint, PushButton_1New)(JNIEnv* env, jclass, jint parent, jint style) {
  return newButton(env, "PushButton_New", parent, style, 0x10000);
}

ESWT_NATIVE(jint, Checkbox_1New)(JNIEnv* env, jclass, jint parent, jint style) {
  return newButton(env, "Checkbox_New", parent, style, 0x10002);
}

ESWT_NATIVE(jint, RadioButton_1New)(JNIEnv* env, jclass, jint parent, jint style) {
  return newButton(env, "RadioButton_New", parent, style, 0x4);
}

ESWT_NATIVE(void, Button_1SetLabel)(JNIEnv* env, jclass, jint handle, jstring label) {
  JavaText text;
  hvlJavaTextOpen(text, env, label);
  // A null Java string clears the label; if the conversion fails, the label is left as it was.
  if (!text.failed) SetWindowTextW(hvlRecord<Control>(handle)->window, text.text ? text.text : u"");
  hvlJavaTextClose(text);
}

ESWT_NATIVE(void, Button_1SetSelection)(JNIEnv*, jclass, jint handle, jboolean selected) {
  setCheck(hvlRecord<Control>(handle)->window, selected != JNI_FALSE);
}

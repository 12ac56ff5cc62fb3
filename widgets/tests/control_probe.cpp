// Test-only natives of com.zel.hvl.test.Probe for controls and input: a stand-in shell (a
// top-level window with a shell record, enabled on its display), controls made through the
// C-level creation, the window system's view of them, and raw input.
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "aygshell.h"
#include "controls/kinds.h"
#include "shells/shells.h"
#include "support/window_classes.h"
#include "vork/window_control.h"
#include "wingdi.h"

namespace {

HWND windowOf(jint control) { return hvlRecord<Control>(control)->window; }

void disposeProbeShell(void* record) {
  auto* shell = static_cast<Shell*>(record);
  Control& control = shell->scrollable.control;
  for (ShellNode** link = &control.head.display->enabledShells; *link; link = &(*link)->next) {
    if ((*link)->shell == shell) {
      ShellNode* gone = *link;
      *link = gone->next;
      std::free(gone);
      break;
    }
  }
  DestroyWindow(control.window);
}

LRESULT menuBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// What the logging control and the counting class saw, in order.
std::vector<std::string> probeLog;

// A control class whose own procedure counts the characters it is handed and notes its sizes.
int classCharacters = 0;
LRESULT countingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CHAR) ++classCharacters;
  if (message == WM_SIZE) probeLog.push_back("size " + std::to_string(LOWORD(lParam)) + " " + std::to_string(HIWORD(lParam)));
  return DefWindowProcW(window, message, wParam, lParam);
}

// A kind's own procedure, as composites and buttons have: it answers the messages a parent
// sends its children and leaves everything else to the common procedure.
LRESULT loggingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WMX_CHILD_BOUNDS: {
      auto* r = reinterpret_cast<const RECT*>(lParam);
      probeLog.push_back("child bounds " + std::to_string(r->left) + " " + std::to_string(r->top) + " " +
                         std::to_string(r->right) + " " + std::to_string(r->bottom));
      return 0;
    }
    case WMX_COMMAND:
      probeLog.push_back("command " + std::to_string(wParam));
      return 0;
    case WMX_DRAW_ITEM: {
      auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      probeLog.push_back("draw item " + std::to_string(item->itemID) +
                         ((item->itemState & ODS_SELECTED) ? " selected" : ""));
      return 5;
    }
    case WMX_NOTIFY: {
      // Odd codes are this control's to answer; even ones it leaves to the composite.
      auto* block = reinterpret_cast<NotifyBlock*>(lParam);
      probeLog.push_back("notify " + std::to_string(block->header->code));
      if (block->header->code % 2 == 0) return 99;
      block->handled = 1;
      return 7;
    }
  }
  return _Control_Proc(window, message, wParam, lParam);
}

void registerClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  registerStandInClass(u"ProbeShell", DefWindowProcW, GetSysColorBrush(COLOR_BTNFACE));
  registerPlainClass(u"menu_worker", menuBarProc);
  registerStandInClass(u"ProbeCounting", countingProc, nullptr);
}

std::thread creator;
jint created = 0;

}  // namespace

extern "C" {

// A shell stand-in: a visible top-level window at the bounds, running the common procedure.
JNIEXPORT jint JNICALL Java_com_zel_hvl_test_Probe_newShell(JNIEnv*, jclass, jint displayHandle, jint x, jint y,
                                                           jint width, jint height) {
  registerClasses();
  auto* display = hvlRecord<Display>(displayHandle);
  auto* shell = static_cast<Shell*>(hvlAllocate(sizeof(Shell)));
  Control& control = shell->scrollable.control;
  control.head.display = display;
  control.head.dispose = disposeProbeShell;
  control.redrawEnabled = TRUE;
  control.colourQueryMessage = WM_CTLCOLORSTATIC;
  control.inheritsBackground = TRUE;
  control.classProc = DefWindowProcW;
  control.window = CreateWindowExW(0, u"ProbeShell", u"shell", WS_VISIBLE | WS_CLIPCHILDREN, x, y, width, height,
                                   nullptr, nullptr, nullptr, nullptr);
  SetWindowLongPtrW(control.window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(&control));
  SetWindowLongPtrW(control.window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(_Control_Proc));
  auto* node = static_cast<ShellNode*>(std::calloc(1, sizeof(ShellNode)));
  node->shell = shell;
  node->next = display->enabledShells;
  display->enabledShells = node;
  return hvlHandle(shell);
}

// A control of the class made by the C-level creation; 0 and a reported failure when refused.
JNIEXPORT jint JNICALL Java_com_zel_hvl_test_Probe_newControl(JNIEnv* env, jclass, jint parent, jstring className,
                                                             jint windowStyle, jint exStyle) {
  const jchar* chars = env->GetStringChars(className, nullptr);
  std::u16string name(reinterpret_cast<const char16_t*>(chars), env->GetStringLength(className));
  env->ReleaseStringChars(className, chars);
  ErrorState error{};
  Control* control = _Control_New(name.c_str(), sizeof(Control), nullptr, hvlRecord<Control>(parent), 0,
                                  static_cast<DWORD>(windowStyle), static_cast<DWORD>(exStyle), &error);
  HVL_REPORT(env, "Control_New", error);
  return hvlHandle(control);
}

// Starts creating a "STATIC" control of the parent on a new thread; finishCreate waits for it.
JNIEXPORT void JNICALL Java_com_zel_hvl_test_Probe_startCreate(JNIEnv*, jclass, jint parent) {
  created = 0;
  creator = std::thread([parent] {
    ErrorState error{};
    created = hvlHandle(_Control_New(u"STATIC", sizeof(Control), nullptr, hvlRecord<Control>(parent), 0,
                                     WS_CHILD | WS_VISIBLE, 0, &error));
  });
}

JNIEXPORT jint JNICALL Java_com_zel_hvl_test_Probe_finishCreate(JNIEnv*, jclass) {
  creator.join();
  return created;
}

JNIEXPORT jint JNICALL Java_com_zel_hvl_test_Probe_window(JNIEnv*, jclass, jint control) {
  return static_cast<jint>(reinterpret_cast<uintptr_t>(windowOf(control)));
}

// The parent's child windows from the top of the z-order down.
JNIEXPORT jintArray JNICALL Java_com_zel_hvl_test_Probe_zOrder(JNIEnv* env, jclass, jint parent) {
  std::vector<jint> order;
  for (HWND w = GetWindow(windowOf(parent), GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
    order.push_back(static_cast<jint>(reinterpret_cast<uintptr_t>(w)));
  jintArray out = env->NewIntArray(static_cast<jsize>(order.size()));
  env->SetIntArrayRegion(out, 0, static_cast<jsize>(order.size()), order.data());
  return out;
}

JNIEXPORT jint JNICALL Java_com_zel_hvl_test_Probe_send(JNIEnv*, jclass, jint control, jint message, jint wParam,
                                                       jint lParam) {
  return static_cast<jint>(SendMessageW(windowOf(control), static_cast<UINT>(message), static_cast<WPARAM>(wParam),
                                        static_cast<LPARAM>(lParam)));
}

// WM_SETCURSOR for the control with a hit-test code, as the system sends it for a pointer move.
JNIEXPORT jint JNICALL Java_com_zel_hvl_test_Probe_setCursorMessage(JNIEnv*, jclass, jint control, jint hitCode) {
  HWND window = windowOf(control);
  return static_cast<jint>(SendMessageW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window),
                                        MAKELPARAM(hitCode, WM_MOUSEMOVE)));
}

JNIEXPORT jint JNICALL Java_com_zel_hvl_test_Probe_currentCursor(JNIEnv*, jclass) {
  return static_cast<jint>(reinterpret_cast<uintptr_t>(GetCursor()));
}

JNIEXPORT jint JNICALL Java_com_zel_hvl_test_Probe_systemCursor(JNIEnv*, jclass, jint id) {
  return static_cast<jint>(
      reinterpret_cast<uintptr_t>(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(id)))));
}

JNIEXPORT jboolean JNICALL Java_com_zel_hvl_test_Probe_hasFocus(JNIEnv*, jclass, jint control) {
  return GetFocus() == windowOf(control);
}

JNIEXPORT jboolean JNICALL Java_com_zel_hvl_test_Probe_paintPending(JNIEnv*, jclass, jint control) {
  RECT r;
  return GetUpdateRect(windowOf(control), &r, FALSE);
}

// Erases the control's background through a DC in the mix mode (13 copy, 7 XOR).
JNIEXPORT void JNICALL Java_com_zel_hvl_test_Probe_erase(JNIEnv*, jclass, jint control, jint mix) {
  HWND window = windowOf(control);
  HDC dc = GetDC(window);
  SetROP2(dc, mix);
  SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  ReleaseDC(window, dc);
}

JNIEXPORT void JNICALL Java_com_zel_hvl_test_Probe_key(JNIEnv*, jclass, jint virtualKey, jboolean up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = static_cast<WORD>(virtualKey);
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &input, sizeof input);
}

JNIEXPORT void JNICALL Java_com_zel_hvl_test_Probe_wheel(JNIEnv*, jclass, jint delta) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = MOUSEEVENTF_WHEEL;
  input.mi.mouseData = static_cast<DWORD>(delta);
  SendInput(1, &input, sizeof input);
}

JNIEXPORT void JNICALL Java_com_zel_hvl_test_Probe_setWheelLines(JNIEnv*, jclass, jint lines) {
  VorkControl_SetWheelScrollLines(static_cast<unsigned>(lines));
}

JNIEXPORT void JNICALL Java_com_zel_hvl_test_Probe_setHoldTime(JNIEnv*, jclass, jint milliseconds) {
  VorkControl_SetHoldTime(static_cast<unsigned>(milliseconds));
}

JNIEXPORT void JNICALL Java_com_zel_hvl_test_Probe_focus(JNIEnv*, jclass, jint control) { SetFocus(windowOf(control)); }

// A menu bar in the shell's bottom strip of the given height.
JNIEXPORT jint JNICALL Java_com_zel_hvl_test_Probe_addMenuBar(JNIEnv*, jclass, jint shell, jint height) {
  registerClasses();
  HWND window = windowOf(shell);
  RECT client;
  GetClientRect(window, &client);
  HWND bar = CreateWindowExW(0, u"menu_worker", u"", WS_CHILD | WS_VISIBLE, 0, client.bottom - height, client.right,
                             height, window, nullptr, nullptr, nullptr);
  return static_cast<jint>(reinterpret_cast<uintptr_t>(bar));
}

// A point of a control's client area on the screen.
JNIEXPORT jintArray JNICALL Java_com_zel_hvl_test_Probe_clientToScreen(JNIEnv* env, jclass, jint control, jint x,
                                                                       jint y) {
  POINT p{x, y};
  ClientToScreen(windowOf(control), &p);
  jint values[2] = {p.x, p.y};
  jintArray out = env->NewIntArray(2);
  if (out) env->SetIntArrayRegion(out, 0, 2, values);
  return out;
}

// Characters the "ProbeCounting" class procedure saw since the last call.
JNIEXPORT jint JNICALL Java_com_zel_hvl_test_Probe_classCharacters(JNIEnv*, jclass) {
  int n = classCharacters;
  classCharacters = 0;
  return n;
}

// Sets a control's redraw flag alone, without the native's invalidation.
JNIEXPORT void JNICALL Java_com_zel_hvl_test_Probe_setRedrawFlag(JNIEnv*, jclass, jint control, jboolean on) {
  hvlRecord<Control>(control)->redrawEnabled = on ? TRUE : FALSE;
}

// Destroys the control's window behind the toolkit's back (the record stays).
JNIEXPORT void JNICALL Java_com_zel_hvl_test_Probe_destroyWindow(JNIEnv*, jclass, jint control) {
  DestroyWindow(windowOf(control));
}

// A control with its own procedure (loggingProc) of the "ProbeCounting" class.
JNIEXPORT jint JNICALL Java_com_zel_hvl_test_Probe_newLoggingControl(JNIEnv*, jclass, jint parent) {
  registerClasses();
  ErrorState error{};
  return hvlHandle(_Control_New(u"ProbeCounting", sizeof(Control), loggingProc, hvlRecord<Control>(parent), 0,
                                WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, &error));
}

// An owner-drawn system button whose own procedure is loggingProc: its parent's WM_DRAWITEM
// comes back to it as WMX_DRAW_ITEM.
JNIEXPORT jint JNICALL Java_com_zel_hvl_test_Probe_newOwnerDrawnButton(JNIEnv*, jclass, jint parent) {
  ErrorState error{};
  return hvlHandle(_Control_New(u"BUTTON", sizeof(Control), loggingProc, hvlRecord<Control>(parent), 0,
                                WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 0, &error));
}

JNIEXPORT jstring JNICALL Java_com_zel_hvl_test_Probe_takeLog(JNIEnv* env, jclass) {
  std::string joined;
  for (const std::string& line : probeLog) joined += (joined.empty() ? "" : ";") + line;
  probeLog.clear();
  return env->NewStringUTF(joined.c_str());
}

// WM_DRAWITEM to the control for an item of the given type drawn by the item control's window.
JNIEXPORT jint JNICALL Java_com_zel_hvl_test_Probe_drawItem(JNIEnv*, jclass, jint control, jint item, jint type) {
  DRAWITEMSTRUCT draw{};
  draw.CtlType = static_cast<UINT>(type);
  draw.itemID = 42;
  draw.hwndItem = windowOf(item);
  return static_cast<jint>(SendMessageW(windowOf(control), WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw)));
}

// WM_COMMAND to the control from the item control's window (or from a menu with item 0).
JNIEXPORT jint JNICALL Java_com_zel_hvl_test_Probe_command(JNIEnv*, jclass, jint control, jint item, jint code) {
  LPARAM from = item ? reinterpret_cast<LPARAM>(windowOf(item)) : 0;
  return static_cast<jint>(SendMessageW(windowOf(control), WM_COMMAND, static_cast<WPARAM>(code), from));
}

// WM_NOTIFY to the control, as the window of `from` sends it with the code.
JNIEXPORT jint JNICALL Java_com_zel_hvl_test_Probe_notify(JNIEnv*, jclass, jint control, jint from, jint code) {
  NMHDR header{windowOf(from), 5, static_cast<UINT>(code)};
  return static_cast<jint>(SendMessageW(windowOf(control), WM_NOTIFY, 5, reinterpret_cast<LPARAM>(&header)));
}

// The text in a combo box's edit part ("" for a box without one).
JNIEXPORT jstring JNICALL Java_com_zel_hvl_test_Probe_comboEditText(JNIEnv* env, jclass, jint combo) {
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  WCHAR text[256] = {0};
  if (GetComboBoxInfo(windowOf(combo), &info) && info.hwndItem) GetWindowTextW(info.hwndItem, text, 256);
  std::u16string copy(text);
  return env->NewString(reinterpret_cast<const jchar*>(copy.data()), static_cast<jsize>(copy.size()));
}

}  // extern "C"

// A slot of the control's window (style, extended style, ...).
extern "C" JNIEXPORT jint JNICALL Java_com_zel_hvl_test_Probe_windowLong(JNIEnv*, jclass, jint control, jint index) {
  return static_cast<jint>(GetWindowLongW(windowOf(control), index));
}

// Natives of the widgets demo (com.q7vk.mobile.launcher.demo.WidgetsDemo): drawing with the
// toolkit's colour and font records on the simulated screen, and saving the screen as a PNG.
// Text is drawn through the device's GDI directly; shapes and pictures through a graphics
// context on the screen (controls will hand those out themselves).
#include <cstdlib>
#include <string>

#include "graphics/graphics.h"
#include "shells/shells.h"
#include "vork/window_control.h"

extern "C" {

JNIEXPORT void JNICALL Java_com_q7vk_mobile_launcher_demo_WidgetsDemo_fillRect(JNIEnv*, jclass, jint colour, jint x,
                                                                             jint y, jint width, jint height) {
  HDC dc = GetDC(nullptr);
  HBRUSH brush = CreateSolidBrush(hvlRecord<Color>(colour)->colour);
  RECT area{x, y, x + width, y + height};
  FillRect(dc, &area, brush);
  DeleteObject(brush);
  ReleaseDC(nullptr, dc);
}

JNIEXPORT void JNICALL Java_com_q7vk_mobile_launcher_demo_WidgetsDemo_drawText(JNIEnv* env, jclass, jint font,
                                                                             jint colour, jint x, jint y,
                                                                             jstring text) {
  const jchar* chars = env->GetStringChars(text, nullptr);
  if (!chars) return;
  jsize length = env->GetStringLength(text);
  HDC dc = GetDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, hvlRecord<Font>(font)->font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, hvlRecord<Color>(colour)->colour);
  ExtTextOutW(dc, x, y, 0, nullptr, reinterpret_cast<const WCHAR*>(chars), static_cast<UINT>(length), nullptr);
  SelectObject(dc, previous);
  ReleaseDC(nullptr, dc);
  env->ReleaseStringChars(text, chars);
}

JNIEXPORT jboolean JNICALL Java_com_q7vk_mobile_launcher_demo_WidgetsDemo_saveScreen(JNIEnv* env, jclass,
                                                                                   jstring hostPath) {
  const char* path = env->GetStringUTFChars(hostPath, nullptr);
  if (!path) return JNI_FALSE;
  bool saved = VorkControl_SaveScreenPng(path) == 1;
  env->ReleaseStringUTFChars(hostPath, path);
  return saved ? JNI_TRUE : JNI_FALSE;
}
}

// ---- Graphics contexts ------------------------------------------------------------------------------

extern "C" {

// A graphics context on the screen area given (what a control's context will be once controls
// hand them out).
JNIEXPORT jint JNICALL Java_com_q7vk_mobile_launcher_demo_WidgetsDemo_screenGraphics(JNIEnv* env, jclass, jint x,
                                                                                   jint y, jint width,
                                                                                   jint height) {
  ErrorState error{};
  Graphics* gc = hvlGraphicsNew(GetDC(nullptr), nullptr, RECT{x, y, x + width, y + height}, &error);
  if (!gc) HVL_ErrorHandler(env, "Control_NewGraphics", &error);
  return hvlHandle(gc);
}
}

// ---- Controls -------------------------------------------------------------------------------------

namespace {

LRESULT demoShellProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

extern "C" {

// A plain top-level window standing in for a shell (shells come with their own natives): it
// runs the common window procedure and is enabled for input on the display.
JNIEXPORT jint JNICALL Java_com_q7vk_mobile_launcher_demo_WidgetsDemo_padShell(JNIEnv*, jclass, jint displayHandle,
                                                                              jint x, jint y, jint width,
                                                                              jint height) {
  WNDCLASSW shellClass{};
  shellClass.style = CS_DBLCLKS;
  shellClass.lpfnWndProc = demoShellProc;
  shellClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  shellClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  shellClass.lpszClassName = u"DemoShell";
  RegisterClassW(&shellClass);  // may already exist
  auto* display = hvlRecord<Display>(displayHandle);
  auto* shell = static_cast<Shell*>(hvlAllocate(sizeof(Shell)));
  auto* node = static_cast<ShellNode*>(std::calloc(1, sizeof(ShellNode)));
  if (!shell || !node) {
    std::free(node);
    hvlFree(shell);
    return 0;
  }
  Control& base = shell->scrollable.control;
  base.head.display = display;
  base.redrawEnabled = TRUE;
  base.colourQueryMessage = WM_CTLCOLORSTATIC;
  base.classProc = demoShellProc;
  base.window = CreateWindowExW(0, u"DemoShell", u"", WS_VISIBLE | WS_CLIPCHILDREN, x, y, width, height, nullptr,
                                nullptr, nullptr, nullptr);
  SetWindowLongPtrW(base.window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(&base));
  SetWindowLongPtrW(base.window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(_Control_Proc));
  node->shell = shell;
  node->next = display->enabledShells;
  display->enabledShells = node;
  return hvlHandle(shell);
}

// The lines a text area shows its text in, wrapped lines counted.
JNIEXPORT jint JNICALL Java_com_q7vk_mobile_launcher_demo_WidgetsDemo_lineCount(JNIEnv*, jclass, jint textArea) {
  return static_cast<jint>(SendMessageW(hvlRecord<Control>(textArea)->window, EM_GETLINECOUNT, 0, 0));
}

// A control of the "STATIC" class on the shell, made as every toolkit control is.
JNIEXPORT jint JNICALL Java_com_q7vk_mobile_launcher_demo_WidgetsDemo_padControl(JNIEnv* env, jclass, jint shell) {
  ErrorState error{};
  Control* control = _Control_New(u"STATIC", sizeof(Control), nullptr, hvlRecord<Control>(shell), 0,
                                  0x46010000u | WS_VISIBLE, 0, &error);
  HVL_REPORT(env, "Control_New", error);
  return hvlHandle(control);
}
}

// ---- Menus and the file dialog ----------------------------------------------------------------------
#include <chrono>
#include <thread>

namespace {

std::thread snapshotter;
bool snapshotSaved = false;

}  // namespace

extern "C" {

// On another thread (the demo's own thread runs the menu's or dialog's loop): waits for a
// window of the class, saves the screen to the path, then taps the popup menu's first row or
// types the name into the file dialog and presses Enter, as a user would.
JNIEXPORT void JNICALL Java_com_q7vk_mobile_launcher_demo_WidgetsDemo_startSnapshot(JNIEnv* env, jclass,
                                                                                    jstring className,
                                                                                    jstring hostPath, jstring name) {
  auto utf16 = [env](jstring s) {
    const jchar* c = env->GetStringChars(s, nullptr);
    std::u16string out(reinterpret_cast<const char16_t*>(c), static_cast<size_t>(env->GetStringLength(s)));
    env->ReleaseStringChars(s, c);
    return out;
  };
  std::u16string cls = utf16(className), typed = utf16(name);
  const char* p = env->GetStringUTFChars(hostPath, nullptr);
  std::string path = p ? p : "";
  if (p) env->ReleaseStringUTFChars(hostPath, p);
  snapshotSaved = false;
  snapshotter = std::thread([cls, typed, path] {
    HWND window = nullptr;
    for (int i = 0; i < 500 && !window; ++i) {
      window = FindWindowW(cls.c_str(), nullptr);
      if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!window) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    snapshotSaved = VorkControl_SaveScreenPng(path.c_str()) == 1;
    RECT r;
    GetWindowRect(window, &r);
    if (cls == u"PopupMenu") {
      int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
      INPUT input[3]{};
      for (auto& in : input) {
        in.type = INPUT_MOUSE;
        in.mi.dx = static_cast<LONG>(((r.left + 20) * 65536 + 65535) / width);
        in.mi.dy = static_cast<LONG>(((r.top + 12) * 65536 + 65535) / height);
      }
      input[0].mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
      input[1].mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN;
      input[2].mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTUP;
      SendInput(3, input, sizeof(INPUT));
    } else {
      SendMessageW(GetDlgItem(window, 102), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()));
      INPUT input[2]{};
      input[0].type = input[1].type = INPUT_KEYBOARD;
      input[0].ki.wVk = input[1].ki.wVk = VK_RETURN;
      input[1].ki.dwFlags = KEYEVENTF_KEYUP;
      SendInput(2, input, sizeof(INPUT));
    }
  });
}

JNIEXPORT jboolean JNICALL Java_com_q7vk_mobile_launcher_demo_WidgetsDemo_finishSnapshot(JNIEnv*, jclass) {
  if (snapshotter.joinable()) snapshotter.join();
  return snapshotSaved ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"

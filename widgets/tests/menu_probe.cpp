// Test access for the menu tests: the system menus behind the records, the shell's accelerator
// list, and choosing from an open popup menu with the pointer from another thread.
#include <jni.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "commctrl.h"
#include "shells/menu_items.h"
#include "vork/window_control.h"

namespace {

// The screen area the next popup menu or file dialog is captured from (before it is acted on).
RECT captureArea{0, 0, 0, 0};
std::vector<jint> captured;

void capture() {
  captured.clear();
  if (captureArea.right <= captureArea.left) return;
  // The window paints on its own thread; give it a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int y = captureArea.top; y < captureArea.bottom; ++y)
    for (int x = captureArea.left; x < captureArea.right; ++x) captured.push_back(VorkControl_ScreenPixel(x, y));
  captureArea = RECT{0, 0, 0, 0};
}

std::thread chooser;
bool chooserFound = false;

void click(int x, int y) {
  int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  INPUT input[3]{};
  for (auto& i : input) {
    i.type = INPUT_MOUSE;
    i.mi.dx = static_cast<LONG>((x * 65536 + 65535) / width);
    i.mi.dy = static_cast<LONG>((y * 65536 + 65535) / height);
  }
  input[0].mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
  input[1].mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN;
  input[2].mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTUP;
  SendInput(3, input, sizeof(INPUT));
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_zel_hvl_test_MenuProbe_commandId(JNIEnv*, jclass, jint item) {
  return hvlRecord<MenuItem>(item)->commandId;
}

JNIEXPORT jint JNICALL Java_com_zel_hvl_test_MenuProbe_count(JNIEnv*, jclass, jint menu) {
  return GetMenuItemCount(hvlRecord<Menu>(menu)->menu);
}

// "text|state|id|data|submenu-present" of the item at the position, or null.
JNIEXPORT jstring JNICALL Java_com_zel_hvl_test_MenuProbe_item(JNIEnv* env, jclass, jint menu, jint position) {
  WCHAR text[200] = {};
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_TYPE | MIIM_STATE | MIIM_ID | MIIM_DATA | MIIM_SUBMENU;
  info.dwTypeData = text;
  info.cch = 200;
  if (!GetMenuItemInfoW(hvlRecord<Menu>(menu)->menu, static_cast<UINT>(position), TRUE, &info)) return nullptr;
  std::u16string out = info.fType == MFT_SEPARATOR ? std::u16string(u"-") : std::u16string(text);
  auto number = [&](unsigned long long v) {
    out += u'|';
    for (char c : std::to_string(v)) out += static_cast<char16_t>(c);
  };
  number(info.fState);
  number(info.hSubMenu ? 0 : info.wID);
  number(info.dwItemData);
  number(info.hSubMenu ? 1 : 0);
  return env->NewString(reinterpret_cast<const jchar*>(out.data()), static_cast<jsize>(out.size()));
}

JNIEXPORT jint JNICALL Java_com_zel_hvl_test_MenuProbe_commandBar(JNIEnv*, jclass, jint menu) {
  return static_cast<jint>(reinterpret_cast<uintptr_t>(hvlRecord<Menu>(menu)->commandBar));
}

JNIEXPORT jint JNICALL Java_com_zel_hvl_test_MenuProbe_barHeight(JNIEnv*, jclass, jint menu) {
  return CommandBar_Height(hvlRecord<Menu>(menu)->commandBar);
}

// The shell's accelerator entries as (flags, key, command id) triples.
JNIEXPORT jintArray JNICALL Java_com_zel_hvl_test_MenuProbe_accelerators(JNIEnv* env, jclass, jint shellHandle) {
  Shell* shell = hvlRecord<Shell>(shellHandle);
  std::vector<jint> values;
  for (int i = 0; i < shell->acceleratorCount; ++i) {
    values.push_back(shell->accelerators[i].flags);
    values.push_back(shell->accelerators[i].key);
    values.push_back(shell->accelerators[i].commandId);
  }
  jintArray array = env->NewIntArray(static_cast<jsize>(values.size()));
  env->SetIntArrayRegion(array, 0, static_cast<jsize>(values.size()), values.data());
  return array;
}

JNIEXPORT jboolean JNICALL Java_com_zel_hvl_test_MenuProbe_hasTable(JNIEnv*, jclass, jint shellHandle) {
  return hvlRecord<Shell>(shellHandle)->acceleratorTable ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_zel_hvl_test_MenuProbe_captureNext(JNIEnv*, jclass, jint x, jint y, jint width,
                                                                    jint height) {
  captureArea = RECT{x, y, x + width, y + height};
}

// The pixels captured (0x00BBGGRR, rows top down).
JNIEXPORT jintArray JNICALL Java_com_zel_hvl_test_MenuProbe_captured(JNIEnv* env, jclass) {
  jintArray array = env->NewIntArray(static_cast<jsize>(captured.size()));
  env->SetIntArrayRegion(array, 0, static_cast<jsize>(captured.size()), captured.data());
  return array;
}

// Takes every item out of the system menu behind the record (the records stay).
JNIEXPORT void JNICALL Java_com_zel_hvl_test_MenuProbe_emptyMenu(JNIEnv*, jclass, jint menu) {
  HMENU system = hvlRecord<Menu>(menu)->menu;
  while (GetMenuItemCount(system) > 0) RemoveMenu(system, 0, MF_BYPOSITION);
}

// WM_COMMAND (id) to the shell from its menu bar.
JNIEXPORT void JNICALL Java_com_zel_hvl_test_MenuProbe_barCommand(JNIEnv*, jclass, jint shellHandle, jint id) {
  Shell* shell = hvlRecord<Shell>(shellHandle);
  SendMessageW(shell->scrollable.control.window, WM_COMMAND, static_cast<WPARAM>(id),
               reinterpret_cast<LPARAM>(shell->menuBar->commandBar));
}

// Waits on another thread for a popup menu to open, then taps its row `row` (or, with -1,
// the screen outside it).
JNIEXPORT void JNICALL Java_com_zel_hvl_test_MenuProbe_startChoosing(JNIEnv*, jclass, jint row) {
  chooserFound = false;
  chooser = std::thread([row] {
    for (int i = 0; i < 400; ++i) {
      HWND popup = FindWindowW(u"PopupMenu", nullptr);
      if (popup && IsWindowVisible(popup)) {
        chooserFound = true;
        capture();
        RECT r;
        GetWindowRect(popup, &r);
        if (row < 0) {
          click(r.right + 5 < 230 ? r.right + 5 : 2, r.bottom + 5 < 310 ? r.bottom + 5 : 2);
        } else {
          click(r.left + 20, r.top + 2 + 20 * row + 10);
        }
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
}

JNIEXPORT jboolean JNICALL Java_com_zel_hvl_test_MenuProbe_finishChoosing(JNIEnv*, jclass) {
  chooser.join();
  return chooserFound ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"

// ---- The file dialog -------------------------------------------------------------------------------

namespace {

std::thread dialogActor;
std::u16string dialogSeen;

void pressKey(BYTE key) {
  INPUT input[2]{};
  input[0].type = input[1].type = INPUT_KEYBOARD;
  input[0].ki.wVk = input[1].ki.wVk = key;
  input[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, input, sizeof(INPUT));
}

}  // namespace

extern "C" {

// Waits on another thread for the file dialog, notes what it shows ("title|name|path|item|..."),
// then acts on it: "cancel" (Escape), "type:<name>" (the name field, then Enter),
// "control:<name>" (the control interface's answer; "-" cancels) or
// "select:<i>,<j>,..." (the list's rows, then Enter).
JNIEXPORT void JNICALL Java_com_zel_hvl_test_MenuProbe_startDialogAction(JNIEnv* env, jclass, jstring action) {
  const jchar* chars = env->GetStringChars(action, nullptr);
  std::u16string what(reinterpret_cast<const char16_t*>(chars), static_cast<size_t>(env->GetStringLength(action)));
  env->ReleaseStringChars(action, chars);
  if (dialogActor.joinable()) dialogActor.join();  // a test that failed before finishing
  dialogSeen.clear();
  dialogActor = std::thread([what] {
    HWND dialog = nullptr;
    for (int i = 0; i < 500 && !dialog; ++i) {
      dialog = FindWindowW(u"FileDialog", nullptr);
      if (!dialog) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!dialog) return;
    capture();
    WCHAR text[300] = {};
    GetWindowTextW(dialog, text, 300);
    dialogSeen = text;
    for (int id : {102, 100}) {
      GetWindowTextW(GetDlgItem(dialog, id), text, 300);
      dialogSeen += u"|";
      dialogSeen += text;
    }
    HWND list = GetDlgItem(dialog, 101);
    int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      dialogSeen += u"|";
      dialogSeen += text;
    }
    if (what == u"cancel") {
      pressKey(VK_ESCAPE);
    } else if (what.rfind(u"type:", 0) == 0) {
      SendMessageW(GetDlgItem(dialog, 102), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(what.substr(5).c_str()));
      pressKey(VK_RETURN);
    } else if (what.rfind(u"control:", 0) == 0) {
      // Through the window system's control interface (the dialog's thread need not be the
      // one input goes to).
      std::string name;
      for (char16_t c : what.substr(8)) name += static_cast<char>(c);
      VorkControl_AnswerFileDialog(name == "-" ? nullptr : name.c_str());
    } else if (what.rfind(u"select:", 0) == 0) {
      SendMessageW(GetDlgItem(dialog, 102), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u""));
      std::u16string rows = what.substr(7);
      size_t at = 0;
      while (at < rows.size()) {
        size_t end = rows.find(u',', at);
        if (end == std::u16string::npos) end = rows.size();
        int row = 0;
        for (size_t k = at; k < end; ++k) row = row * 10 + (rows[k] - u'0');
        if (SendMessageW(list, LB_SETSEL, TRUE, row) == LB_ERR) SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(row), 0);
        at = end + 1;
      }
      pressKey(VK_RETURN);
    }
  });
}

JNIEXPORT jstring JNICALL Java_com_zel_hvl_test_MenuProbe_finishDialogAction(JNIEnv* env, jclass) {
  if (dialogActor.joinable()) dialogActor.join();
  return env->NewString(reinterpret_cast<const jchar*>(dialogSeen.data()), static_cast<jsize>(dialogSeen.size()));
}

}  // extern "C"

// Dialogs from module resources: a private window class whose procedure hands every message to
// the dialog procedure first, and the 8-bit message calls.
#include <dlfcn.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "vork/text.h"
#include "winuser.h"

namespace {

// Registered under this name by the first CreateDialogParamA call.
const char16_t* const kDialogClass = u"VorkDialog";
constexpr int kBaseX = 6, kBaseY = 13;  // average character cell of the dialog font, in pixels

// Maps each dialog window to its dialog procedure. The registered flag keeps class registration to
// one time per process, under the same lock.
struct Dialogs {
  std::mutex lock;
  std::map<HWND, DLGPROC> procedures;
  bool registered = false;
};
Dialogs& dialogs() {
  static auto* instance = new Dialogs;
  return *instance;
}

// The procedure of a dialog that is being created on this thread, until its window is known.
thread_local DLGPROC creating = nullptr;

// A window's first message finds no entry, so it takes the thread's `creating` procedure and
// records it. That way the messages sent during CreateWindowExW already reach the dialog
// procedure. A nonzero answer from the procedure means it handled the message, and 0 is returned.
// At WM_DESTROY the entry is dropped, but the procedure was already fetched and still sees that
// message; later messages go to DefWindowProcW alone.
LRESULT dialogWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DLGPROC procedure = nullptr;
  {
    Dialogs& d = dialogs();
    std::lock_guard<std::mutex> guard(d.lock);
    auto found = d.procedures.find(window);
    if (found != d.procedures.end()) {
      procedure = found->second;
    } else if (creating) {
      procedure = creating;
      d.procedures[window] = procedure;
    }
    if (message == WM_DESTROY) d.procedures.erase(window);
  }
  if (procedure && procedure(window, message, wParam, lParam)) return 0;
  return DefWindowProcW(window, message, wParam, lParam);
}

// Only numeric names (0..0xFFFF) are looked up. `instance` is used as a dlsym handle for the
// module's "vork_resources" table, which is walked up to its entry of type 0. The first RT_DIALOG
// entry with the same id wins.
const VORK_DIALOG_TEMPLATE* findDialog(HINSTANCE instance, LPCSTR name) {
  if (!instance) return nullptr;
  auto id = reinterpret_cast<UINT_PTR>(name);
  if (id > 0xFFFF) return nullptr;  // resources are named by number here
  auto* table = static_cast<const VORK_RESOURCE*>(dlsym(instance, "vork_resources"));
  for (; table && table->type != 0; ++table)
    if (table->type == RT_DIALOG && table->id == static_cast<int>(id))
      return static_cast<const VORK_DIALOG_TEMPLATE*>(table->data);
  return nullptr;
}

// Dialog units are quarter cells across and eighth cells down. For example, x = 40 gives 40 * 6 /
// 4 = 60 pixels, and y = 16 gives 16 * 13 / 8 = 26 pixels.
int unitsX(int units) { return units * kBaseX / 4; }
int unitsY(int units) { return units * kBaseY / 8; }

}  // namespace

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC procedure, LPARAM param) {
  const VORK_DIALOG_TEMPLATE* dialog = findDialog(instance, templateName);
  if (!dialog) {
    SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
    return nullptr;
  }
  {
    Dialogs& d = dialogs();
    std::lock_guard<std::mutex> guard(d.lock);
    if (!d.registered) {
      WNDCLASSW windowClass = {};
      windowClass.lpfnWndProc = dialogWindowProc;
      windowClass.lpszClassName = kDialogClass;
      windowClass.style = CS_GLOBALCLASS;
      RegisterClassW(&windowClass);
      d.registered = true;
    }
  }
  std::u16string caption = vork::utf16FromUtf8(dialog->caption ? dialog->caption : "");
  // WS_VISIBLE is held back so the dialog is shown only after its controls exist and WM_INITDIALOG
  // has run.
  DWORD style = dialog->style & ~WS_VISIBLE;
  // Set only around this CreateWindowExW call, so only this window picks up the procedure.
  creating = procedure;
  HWND window = CreateWindowExW(dialog->exStyle, kDialogClass, caption.c_str(), style, unitsX(dialog->x),
                                unitsY(dialog->y), unitsX(dialog->cx), unitsY(dialog->cy), parent, nullptr, instance,
                                nullptr);
  creating = nullptr;
  if (!window) return nullptr;
  // Each item becomes a child with its id as control id. The class defaults to "STATIC" and the
  // text to empty. An item that fails to be created is skipped without error.
  for (int i = 0; i < dialog->itemCount; ++i) {
    const VORK_DIALOG_ITEM& item = dialog->items[i];
    std::u16string className = vork::utf16FromUtf8(item.className ? item.className : "STATIC");
    std::u16string text = vork::utf16FromUtf8(item.text ? item.text : "");
    CreateWindowExW(0, className.c_str(), text.c_str(), item.style | WS_CHILD, unitsX(item.x), unitsY(item.y),
                    unitsX(item.cx), unitsY(item.cy), window, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(item.id)),
                    instance, nullptr);
  }
  // The dialog procedure may destroy the window while its controls are created or during
  // WM_INITDIALOG. In that case the caller gets null.
  if (IsWindow(window)) SendMessageW(window, WM_INITDIALOG, 0, param);
  if (!IsWindow(window)) return nullptr;
  if (dialog->style & WS_VISIBLE) ShowWindow(window, SW_SHOW);
  return window;
}

// Searches only direct children, in z-order, and returns the first whose id matches, or null.
HWND GetDlgItem(HWND dialog, int id) {
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (GetWindowLongW(child, GWL_ID) == id) return child;
  return nullptr;
}

// The 8-bit forms pass straight to the wide calls, with no text conversion.
BOOL GetMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax) {
  return GetMessageW(message, window, filterMin, filterMax);
}

LRESULT DispatchMessageA(const MSG* message) { return DispatchMessageW(message); }

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostMessageW(window, message, wParam, lParam);
}

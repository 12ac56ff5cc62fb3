// Window classes: the system's classes registered on first use, and the process's own.
#include <cstring>

#include "user/user.h"
#include "vork/text.h"

using namespace vork;
using namespace gwes;
// ---- Classes ------------------------------------------------------------------------------------

void gwes::registerSystemClasses() {
  // The flag makes registration run once. Both callers in this file hold the wait lock when they
  // reach it.
  static bool done = false;
  if (done) return;
  done = true;
  const char16_t* names[] = {u"STATIC", u"BUTTON", u"EDIT", u"LISTBOX", u"COMBOBOX", u"SCROLLBAR", u"Dialog"};
  for (const char16_t* name : names) {
    auto* c = new Class{};
    c->name = name;
    c->info.style = CS_DBLCLKS | CS_PARENTDC | CS_GLOBALCLASS;
    std::u16string n = name;
    // Any name not listed here, Dialog among them, gets DefWindowProcW.
    c->info.lpfnWndProc = n == u"STATIC"      ? staticClassProc()
                          : n == u"BUTTON"    ? buttonClassProc()
                          : n == u"SCROLLBAR" ? scrollBarClassProc()
                          : n == u"EDIT"      ? editClassProc()
                          : n == u"LISTBOX"   ? listBoxClassProc()
                          : n == u"COMBOBOX"  ? comboBoxClassProc()
                                              : DefWindowProcW;
    c->info.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    c->info.hbrBackground = std::u16string(name) == u"Dialog" ? GetSysColorBrush(COLOR_BTNFACE) : nullptr;
    // The name pointer is aimed at the Class's own string, so it stays valid as long as the class
    // does.
    c->info.lpszClassName = c->name.c_str();
    c->atom = state().nextAtom++;
    c->system = true;
    // Classes are stored under the upper-cased name.
    state().classes[upper(name)] = c;
  }
}

ATOM RegisterClassW(const WNDCLASSW* info) {
  if (!info || !info->lpszClassName || !*info->lpszClassName || !info->lpfnWndProc ||
      info->cbWndExtra < 0 || info->cbClsExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto lock = waitLock();
  // System classes are registered first, so a process cannot take one of their names.
  registerSystemClasses();
  std::u16string name = info->lpszClassName;
  if (findClass(name)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto* c = new Class{};
  c->name = name;
  c->info = *info;
  // The caller's name pointer is replaced the same way as for system classes, so the caller's
  // string need not outlive the call.
  c->info.lpszClassName = c->name.c_str();
  // Menu names are not kept.
  c->info.lpszMenuName = nullptr;
  c->atom = state().nextAtom++;
  state().classes[upper(name)] = c;
  return c->atom;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
  if (!className) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto lock = waitLock();
  Class* c = findClass(className);
  // System classes can never be removed. A null instance matches a class of any instance.
  if (!c || c->system || (instance && c->info.hInstance != instance)) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // A class still counted as used by windows is refused rather than freed under them.
  if (c->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  state().classes.erase(upper(c->name));
  delete c;
  return TRUE;
}

BOOL GetClassInfoW(HINSTANCE instance, LPCWSTR className, LPWNDCLASSW info) {
  if (!className || !info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto lock = waitLock();
  registerSystemClasses();
  Class* c = findClass(className);
  // System classes are found whatever instance is passed. Other classes must match a non-null
  // instance.
  if (!c || (!c->system && instance && c->info.hInstance != instance)) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *info = c->info;
  return TRUE;
}

int GetClassNameW(HWND handle, LPWSTR name, int size) {
  auto lock = waitLock();
  Window* w = window(handle);
  if (!w || !name || size <= 0) {
    // A bad window handle is reported ahead of a bad buffer.
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Longer names are cut to leave room for the terminator: size 4 and "BUTTON" give "BUT" and a
  // return of 3.
  int n = std::min<int>(size - 1, static_cast<int>(w->cls->name.size()));
  std::memcpy(name, w->cls->name.data(), n * sizeof(WCHAR));
  name[n] = 0;
  return n;
}

// Records of the window manager: classes, windows and per-thread queues, and the services
// its files share. Everything here is guarded by vork::waitLock(); window procedures are always called with
// the lock released. A window's procedure and user data may also be read without the lock by the
// thread that owns the window (ownWindow()).
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <unordered_map>
#include <mutex>
#include <string>
#include <vector>

#include "gwes.h"
#include "user/window_table.h"
#include "vork/core_internal.h"
#include "winuser.h"

namespace gwes {

struct Class {
  std::u16string name;
  WNDCLASSW info;  // lpszClassName points into `name`
  ATOM atom;
  bool system;
  int windows;
};

struct Window {
  HWND handle;
  Class* cls;
  std::u16string text;
  DWORD style;
  DWORD exStyle;
  HWND parent;  // for children
  HWND owner;   // for owned top-level windows
  std::vector<HWND> children;  // z-order, top first
  RECT rect;  // window rectangle in the parent's client coordinates (screen for top-level)
  std::atomic<WNDPROC> proc;
  std::atomic<LONG_PTR> userData;
  LONG_PTR id;
  HINSTANCE instance;
  DWORD threadId;
  std::vector<LONG_PTR> extra;
  bool updatePending;
  RECT update;  // client coordinates
  bool erase;
  bool destroying;
};

struct Send {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result;
  bool done;
};

struct Timer {
  HWND window;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC procedure;
  DWORD due;
};

struct Queue {
  DWORD threadId;
  bool alive = true;
  std::deque<MSG> translated;  // characters made by TranslateMessage, taken first
  std::deque<MSG> posted;
  std::deque<MSG> input;
  std::deque<Send*> incoming;
  std::vector<Timer> timers;
  bool quit = false;
  int quitCode = 0;
  DWORD changed = 0;  // wake bits added since the thread last looked
  HWND focus = nullptr;
  HWND active = nullptr;
  BYTE keys[256] = {};  // synchronous key state: 0x80 down, 0x01 toggled
  WCHAR deadChar = 0;   // pending dead key of TranslateMessage
  int inSend = 0;
  MSG last{};  // the message most recently taken
};

struct State {
  std::map<std::u16string, Class*> classes;  // key: upper-case name
  std::unordered_map<HWND, Window*> windows;  // every window, to go through; found by window()
  std::vector<HWND> topLevel;  // z-order, top first
  std::map<DWORD, Queue*> queues;
  ATOM nextAtom = 0xC000;
  HWND foreground = nullptr;
  HWND capture = nullptr;
  BYTE asyncKeys[256] = {};
  POINT cursor{};
  // Double-click tracking of the pointer input.
  HWND lastDownWindow = nullptr;
  UINT lastDownMessage = 0;
  DWORD lastDownTime = 0;
  POINT lastDownPoint{};
  std::vector<std::string> inputLog;
  HCURSOR currentCursor = nullptr;
};

State& state();  // under vork::waitLock()
Window* window(HWND handle);  // under the lock; null when gone
Window* windowOrFail(HWND handle);  // the same, setting ERROR_INVALID_WINDOW_HANDLE when gone
// Gives a new window (its thread set) its handle, or null when no handle is left (under the lock).
HWND attachHandle(Window* w);
void detachHandle(Window* w);  // before the window record goes (under the lock)
Queue* queueFor(DWORD threadId);  // under the lock; made on first use
Queue* currentQueue();  // under the lock

// Classes and the z-order (under the lock).
void registerSystemClasses();  // the system's classes, on first use
Class* findClass(const std::u16string& name);
// Moves a window in its siblings' z-order after `insertAfter` (or HWND_TOP / HWND_BOTTOM).
void linkAfter(Window* w, HWND insertAfter);
// Tells a new or moved window its client size and position (lock released).
void sendSizeAndMove(HWND handle);

// Geometry (under the lock).
RECT screenRect(Window* w);        // the window rectangle in screen coordinates
DWORD frameStyle(Window* w);      // the style the frame is drawn for
RECT clientInsets(Window* w);      // non-client strips: left, top, right, bottom
RECT clientScreenRect(Window* w);  // the client area in screen coordinates
bool reallyVisible(Window* w);     // it and all its ancestors are visible
HWND windowAtPoint(POINT screen);  // where pointer input at the point goes, or null
// Addresses a queued pointer message (no window yet, `pt` the screen point) to the capture
// or the window under its point as they are now, in that window's client coordinates, and
// makes button presses double clicks where they qualify. False when no window takes it.
bool routePointerMessage(MSG& m);

void invalidateLocked(Window* w, const RECT* rect, bool erase, bool children);
// A screen area that a top-level window no longer covers: the desktop shows there again and
// the other top-level windows under it repaint it (under the lock).
void exposeLocked(const RECT& area, HWND except);

}  // namespace gwes

// The process's own windows behind the entry points that also reach other processes' windows
// (foreign_windows.cpp); they take the lock themselves.
bool gwesIsLocalWindow(HWND window);
__attribute__((visibility("hidden"))) LRESULT gwesSendMessage(HWND window, UINT message, WPARAM wParam,
                                                             LPARAM lParam, bool& local);
BOOL gwesPostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL gwesShowWindow(HWND window, int command);
HWND gwesFindWindow(LPCWSTR className, LPCWSTR windowName);

// The device's window manager as this system calls it: window classes, windows, message
// queues, input, timers, accelerators, system colours and metrics, message texts and message
// boxes. GDI (device contexts, fonts, brushes, the screen) comes from <wingdi.h>.
#pragma once

#include <cstdarg>

#include "windows.h"

typedef int16_t SHORT;
typedef BYTE* PBYTE;

typedef struct HWND__* HWND;
typedef struct HMENU__* HMENU;
typedef struct HICON__* HICON;
typedef HICON HCURSOR;
typedef struct HBRUSH__* HBRUSH;
typedef struct HACCEL__* HACCEL;
typedef struct HRGN__* HRGN;
typedef void* HLOCAL;
typedef WORD ATOM;

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

struct POINT {
  LONG x;
  LONG y;
};
typedef POINT* LPPOINT;
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
typedef RECT* LPRECT;
typedef const RECT* LPCRECT;
struct SIZE {
  LONG cx;
  LONG cy;
};
typedef SIZE* LPSIZE;

#define LOWORD(l) (static_cast<WORD>(static_cast<ULONG_PTR>(l) & 0xFFFF))
#define HIWORD(l) (static_cast<WORD>((static_cast<ULONG_PTR>(l) >> 16) & 0xFFFF))
#define MAKELONG(a, b) (static_cast<LONG>((static_cast<DWORD>(static_cast<WORD>(a))) | (static_cast<DWORD>(static_cast<WORD>(b)) << 16)))
#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define MAKELPARAM(l, h) (static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define GET_X_LPARAM(lp) (static_cast<int>(static_cast<short>(LOWORD(lp))))
#define GET_Y_LPARAM(lp) (static_cast<int>(static_cast<short>(HIWORD(lp))))

// ---- Messages -------------------------------------------------------------------------------
#define WM_NULL 0x0000u
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_MOVE 0x0003u
#define WM_SIZE 0x0005u
#define WM_ACTIVATE 0x0006u
#define WM_SETFOCUS 0x0007u
#define WM_KILLFOCUS 0x0008u
#define WM_ENABLE 0x000Au
#define WM_SETREDRAW 0x000Bu
#define WM_SETTEXT 0x000Cu
#define WM_GETTEXT 0x000Du
#define WM_GETTEXTLENGTH 0x000Eu
#define WM_PAINT 0x000Fu
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_ERASEBKGND 0x0014u
#define WM_SYSCOLORCHANGE 0x0015u
#define WM_SHOWWINDOW 0x0018u
#define WM_SETCURSOR 0x0020u
#define WM_CONTEXTMENU 0x007Bu
#define WM_DRAWITEM 0x002Bu
#define ODT_MENU 1
#define ODT_LISTBOX 2
#define ODT_COMBOBOX 3
#define ODT_BUTTON 4
// What to draw (itemAction) and how the item is (itemState).
#define ODA_DRAWENTIRE 0x0001u
#define ODA_SELECT 0x0002u
#define ODA_FOCUS 0x0004u
#define ODS_SELECTED 0x0001u
#define ODS_GRAYED 0x0002u
#define ODS_DISABLED 0x0004u
#define ODS_CHECKED 0x0008u
#define ODS_FOCUS 0x0010u
#define ODS_COMBOBOXEDIT 0x1000u  // the selection field of a combo box, not its list
struct DRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  struct HDC__* hDC;
  RECT rcItem;
  ULONG_PTR itemData;
};
// Asked of the parent of an owner-drawn list or combo box when it is made: the height of its
// items (itemID -1: of a combo box's selection field). A list of variable heights asks it for
// each item as it is inserted instead (itemID where it goes, itemData what was added).
#define WM_MEASUREITEM 0x002Cu
struct MEASUREITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemWidth;
  UINT itemHeight;
  ULONG_PTR itemData;
};
// Asked of the parent of a sorted owner-drawn list without LBS_HASSTRINGS for where an item
// goes: answers -1 when item 1 comes before item 2, 0 when either order will do, 1 when it
// comes after. Item 1 is the one being added (itemID1 -1).
#define WM_COMPAREITEM 0x0039u
struct COMPAREITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  HWND hwndItem;
  UINT itemID1;
  ULONG_PTR itemData1;
  UINT itemID2;
  ULONG_PTR itemData2;
  DWORD dwLocaleId;
};
#define WM_MOUSEACTIVATE 0x0021u
// Answers to WM_MOUSEACTIVATE, which a press sends to the top-level window it would activate.
#define MA_ACTIVATE 1
#define MA_ACTIVATEANDEAT 2
#define MA_NOACTIVATE 3
#define MA_NOACTIVATEANDEAT 4
#define WM_WINDOWPOSCHANGED 0x0047u
#define WM_NOTIFY 0x004Eu
#define WM_SETFONT 0x0030u
#define WM_GETFONT 0x0031u
#define WM_KEYFIRST 0x0100u
#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u
#define WM_CHAR 0x0102u
#define WM_DEADCHAR 0x0103u
#define WM_SYSKEYDOWN 0x0104u
#define WM_SYSKEYUP 0x0105u
#define WM_SYSCHAR 0x0106u
#define WM_SYSDEADCHAR 0x0107u
#define WM_KEYLAST 0x0108u
#define WM_COMMAND 0x0111u
#define WM_SYSCOMMAND 0x0112u
#define WM_TIMER 0x0113u
#define WM_HSCROLL 0x0114u
#define WM_VSCROLL 0x0115u
#define WM_INITMENUPOPUP 0x0117u
#define WM_CTLCOLORMSGBOX 0x0132u
#define WM_CTLCOLOREDIT 0x0133u
#define WM_CTLCOLORLISTBOX 0x0134u
#define WM_CTLCOLORBTN 0x0135u
#define WM_CTLCOLORDLG 0x0136u
#define WM_CTLCOLORSCROLLBAR 0x0137u
#define WM_CTLCOLORSTATIC 0x0138u
// A press on a window's own scroll bar: wParam HTHSCROLL or HTVSCROLL, lParam the screen point.
// The default procedure runs the bar's tracking until the button is released.
#define WM_NCLBUTTONDOWN 0x00A1u
#define WM_MOUSEFIRST 0x0200u
#define WM_MOUSEMOVE 0x0200u
#define WM_LBUTTONDOWN 0x0201u
#define WM_LBUTTONUP 0x0202u
#define WM_LBUTTONDBLCLK 0x0203u
#define WM_RBUTTONDOWN 0x0204u
#define WM_RBUTTONUP 0x0205u
#define WM_RBUTTONDBLCLK 0x0206u
#define WM_MBUTTONDOWN 0x0207u
#define WM_MBUTTONUP 0x0208u
#define WM_MBUTTONDBLCLK 0x0209u
#define WM_MOUSEWHEEL 0x020Au
#define WM_MOUSELAST 0x020Au
#define WM_CAPTURECHANGED 0x0215u
#define WM_USER 0x0400u

// Key-state flags in the wParam of pointer messages.
#define MK_LBUTTON 0x0001u
#define MK_RBUTTON 0x0002u
#define MK_SHIFT 0x0004u
#define MK_CONTROL 0x0008u
#define MK_MBUTTON 0x0010u

#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
typedef MSG* LPMSG;

// ---- Window classes -------------------------------------------------------------------------
#define CS_VREDRAW 0x0001u
#define CS_HREDRAW 0x0002u
#define CS_DBLCLKS 0x0008u
#define CS_PARENTDC 0x0080u
#define CS_GLOBALCLASS 0x4000u

struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};
typedef WNDCLASSW* LPWNDCLASSW;

ATOM RegisterClassW(const WNDCLASSW* windowClass);
// Fails with ERROR_CLASS_HAS_WINDOWS while a window of the class exists.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
// Also answers for the system classes "STATIC", "BUTTON", "EDIT", "LISTBOX", "COMBOBOX",
// "SCROLLBAR" and "Dialog", which any instance may use.
BOOL GetClassInfoW(HINSTANCE instance, LPCWSTR className, LPWNDCLASSW windowClass);
int GetClassNameW(HWND window, LPWSTR name, int size);

// ---- Windows --------------------------------------------------------------------------------
#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CLIPSIBLINGS 0x04000000u
#define WS_CLIPCHILDREN 0x02000000u
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_DLGFRAME 0x00400000u
#define WS_VSCROLL 0x00200000u
#define WS_HSCROLL 0x00100000u
#define WS_SYSMENU 0x00080000u
#define WS_THICKFRAME 0x00040000u
#define WS_SIZEBOX WS_THICKFRAME
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define WS_EX_DLGMODALFRAME 0x00000001u
#define WS_EX_TOPMOST 0x00000008u
#define WS_EX_WINDOWEDGE 0x00000100u
#define WS_EX_CLIENTEDGE 0x00000200u
#define WS_EX_CONTEXTHELP 0x00000400u
#define WS_EX_STATICEDGE 0x00020000u
#define WS_EX_NOACTIVATE 0x08000000u
#define CW_USEDEFAULT (static_cast<int>(0x80000000u))

#define HWND_TOP (reinterpret_cast<HWND>(0))
#define HWND_BOTTOM (reinterpret_cast<HWND>(1))
#define HWND_TOPMOST (reinterpret_cast<HWND>(-1))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(-2))
// The thread-message filter of PeekMessageW.
#define HWND_MESSAGE_ONLY_THREAD (reinterpret_cast<HWND>(-1))

struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

// Creates a window on the calling thread, which owns it and runs its procedure. WM_CREATE
// answering -1 fails the creation. A child is placed in its parent's client coordinates.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
// Only the owning thread may destroy a window (others get ERROR_ACCESS_DENIED). Children go
// first; each gets WM_DESTROY.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
BOOL IsChild(HWND parent, HWND window);
HWND GetParent(HWND window);
HWND SetParent(HWND window, HWND parent);
#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5
// Z-order: the first child is the top of its siblings.
HWND GetWindow(HWND window, UINT command);
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);

#define GWL_WNDPROC (-4)
#define GWL_HINSTANCE (-6)
#define GWL_HWNDPARENT (-8)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)
#define GWL_ID (-12)
#define DWL_MSGRESULT 0
// The slots hold pointer-sized values; the 32-bit forms truncate them.
LONG_PTR GetWindowLongPtrW(HWND window, int index);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LONG GetWindowLongW(HWND window, int index);
LONG SetWindowLongW(HWND window, int index, LONG value);

LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

BOOL SetWindowTextW(HWND window, LPCWSTR text);
int GetWindowTextW(HWND window, LPWSTR text, int size);
int GetWindowTextLengthW(HWND window);

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWNA 8
#define SW_RESTORE 9
BOOL ShowWindow(HWND window, int command);
BOOL IsWindowVisible(HWND window);
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);

#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOREDRAW 0x0008u
#define SWP_NOACTIVATE 0x0010u
#define SWP_FRAMECHANGED 0x0020u
#define SWP_SHOWWINDOW 0x0040u
#define SWP_HIDEWINDOW 0x0080u
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL GetWindowRect(HWND window, LPRECT rect);  // screen coordinates
BOOL GetClientRect(HWND window, LPRECT rect);  // (0, 0, width, height) of the client area
BOOL ClientToScreen(HWND window, LPPOINT point);
BOOL ScreenToClient(HWND window, LPPOINT point);
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);
HWND WindowFromPoint(POINT point);
// The topmost visible child (any depth below `parent`, client coordinates of `parent`)
// containing the point, or `parent` itself.
HWND ChildWindowFromPoint(HWND parent, POINT point);
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);

BOOL InvalidateRect(HWND window, LPCRECT rect, BOOL erase);
BOOL ValidateRect(HWND window, LPCRECT rect);
BOOL UpdateWindow(HWND window);
BOOL GetUpdateRect(HWND window, LPRECT rect, BOOL erase);
// Invalidates or validates the rectangle (the whole client area when null) with the RDW_ flags;
// RDW_ALLCHILDREN takes the children along, RDW_UPDATENOW paints at once.
BOOL RedrawWindow(HWND window, LPCRECT rect, HRGN region, UINT flags);
#define RDW_INVALIDATE 0x0001u
#define RDW_INTERNALPAINT 0x0002u
#define RDW_ERASE 0x0004u
#define RDW_VALIDATE 0x0008u
#define RDW_NOINTERNALPAINT 0x0010u
#define RDW_NOERASE 0x0020u
#define RDW_NOCHILDREN 0x0040u
#define RDW_ALLCHILDREN 0x0080u
#define RDW_UPDATENOW 0x0100u
#define RDW_ERASENOW 0x0200u
#define RDW_FRAME 0x0400u
#define RDW_NOFRAME 0x0800u

// ---- Message queues -------------------------------------------------------------------------
// Every thread that touches the window system has a queue. A message sent to a window of
// another thread waits in that thread's queue until the thread is inside GetMessageW,
// PeekMessageW, WaitMessage or a send of its own; the sender blocks until it has been handled
// and meanwhile handles the messages sent to its own windows.
#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define PM_NOYIELD 0x0002u

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
BOOL PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT remove);
// Answers 0 for WM_QUIT, -1 for a bad window, otherwise non-zero.
BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
BOOL WaitMessage();
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageW(const MSG* message);
BOOL InSendMessage();
DWORD GetMessagePos();
LONG GetMessageTime();

#define QS_KEY 0x0001u
#define QS_MOUSEMOVE 0x0002u
#define QS_MOUSEBUTTON 0x0004u
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_POSTMESSAGE 0x0008u
#define QS_TIMER 0x0010u
#define QS_PAINT 0x0020u
#define QS_SENDMESSAGE 0x0040u
#define QS_INPUT (QS_MOUSE | QS_KEY)
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT)
#define QS_ALLINPUT (QS_ALLEVENTS | QS_SENDMESSAGE)
#define MWMO_WAITALL 0x0001u
#define MWMO_ALERTABLE 0x0002u
#define MWMO_INPUTAVAILABLE 0x0004u
// Answers WAIT_OBJECT_0 + count when the queue has something of the wake mask: something new
// since the thread last looked, or with MWMO_INPUTAVAILABLE anything at all.
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds,
                                  DWORD wakeMask, DWORD flags);
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask);
DWORD GetQueueStatus(UINT flags);

// ---- Timers ---------------------------------------------------------------------------------
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure);
BOOL KillTimer(HWND window, UINT_PTR id);

// ---- Focus, activation, capture ---------------------------------------------------------------
HWND SetFocus(HWND window);
HWND GetFocus();
HWND SetActiveWindow(HWND window);
HWND GetActiveWindow();
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();
HWND SetCapture(HWND window);
BOOL ReleaseCapture();
HWND GetCapture();

// ---- Keyboard and pointer -----------------------------------------------------------------------
#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_CANCEL 0x03
#define VK_MBUTTON 0x04
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_CLEAR 0x0C
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_PAUSE 0x13
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_SELECT 0x29
#define VK_PRINT 0x2A
#define VK_EXECUTE 0x2B
#define VK_SNAPSHOT 0x2C
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_HELP 0x2F
#define VK_LWIN 0x5B
#define VK_RWIN 0x5C
#define VK_APPS 0x5D
#define VK_NUMPAD0 0x60
#define VK_MULTIPLY 0x6A
#define VK_ADD 0x6B
#define VK_SEPARATOR 0x6C
#define VK_SUBTRACT 0x6D
#define VK_DECIMAL 0x6E
#define VK_DIVIDE 0x6F
#define VK_F1 0x70
#define VK_F24 0x87
#define VK_NUMLOCK 0x90
#define VK_SCROLL 0x91
#define VK_LSHIFT 0xA0
#define VK_RSHIFT 0xA1
#define VK_LCONTROL 0xA2
#define VK_RCONTROL 0xA3
#define VK_LMENU 0xA4
#define VK_RMENU 0xA5
#define VK_OEM_1 0xBA
#define VK_OEM_PLUS 0xBB
#define VK_OEM_COMMA 0xBC
#define VK_OEM_MINUS 0xBD
#define VK_OEM_PERIOD 0xBE
#define VK_OEM_2 0xBF
#define VK_OEM_3 0xC0
#define VK_OEM_4 0xDB
#define VK_OEM_5 0xDC
#define VK_OEM_6 0xDD
#define VK_OEM_7 0xDE

// The thread's key state as of the messages it has taken from its queue: bit 0x8000 down,
// bit 1 toggled.
SHORT GetKeyState(int virtualKey);
// The state as of the input injected so far.
SHORT GetAsyncKeyState(int virtualKey);
BOOL GetKeyboardState(PBYTE state);
#define MAPVK_VK_TO_VSC 0
#define MAPVK_VSC_TO_VK 1
#define MAPVK_VK_TO_CHAR 2
UINT MapVirtualKeyW(UINT code, UINT mapType);
// The character of a key under the layout (US international: ' ` ^ " ~ are dead keys).
int ToUnicode(UINT virtualKey, UINT scanCode, const BYTE* keyState, LPWSTR buffer, int size, UINT flags);

#define INPUT_MOUSE 0
#define INPUT_KEYBOARD 1
#define INPUT_HARDWARE 2
#define KEYEVENTF_EXTENDEDKEY 0x0001u
#define KEYEVENTF_KEYUP 0x0002u
#define KEYEVENTF_UNICODE 0x0004u
#define MOUSEEVENTF_MOVE 0x0001u
#define MOUSEEVENTF_LEFTDOWN 0x0002u
#define MOUSEEVENTF_LEFTUP 0x0004u
#define MOUSEEVENTF_RIGHTDOWN 0x0008u
#define MOUSEEVENTF_RIGHTUP 0x0010u
#define MOUSEEVENTF_MIDDLEDOWN 0x0020u
#define MOUSEEVENTF_MIDDLEUP 0x0040u
#define MOUSEEVENTF_WHEEL 0x0800u
#define MOUSEEVENTF_ABSOLUTE 0x8000u
#define WHEEL_DELTA 120

struct MOUSEINPUT {
  LONG dx;
  LONG dy;
  DWORD mouseData;
  DWORD dwFlags;
  DWORD time;
  ULONG_PTR dwExtraInfo;
};
struct KEYBDINPUT {
  WORD wVk;
  WORD wScan;
  DWORD dwFlags;
  DWORD time;
  ULONG_PTR dwExtraInfo;
};
struct HARDWAREINPUT {
  DWORD uMsg;
  WORD wParamL;
  WORD wParamH;
};
struct INPUT {
  DWORD type;
  union {
    MOUSEINPUT mi;
    KEYBDINPUT ki;
    HARDWAREINPUT hi;
  };
};
typedef INPUT* LPINPUT;
// Keys go to the focus window of the foreground window's thread (else to the foreground
// window); pointer input goes to the capture window, else to the window under the pointer.
// Absolute coordinates are normalised to 0..65535 across the screen. Answers the number of
// inputs taken.
UINT SendInput(UINT count, LPINPUT inputs, int size);
void keybd_event(BYTE virtualKey, BYTE scan, DWORD flags, ULONG_PTR extraInfo);
void mouse_event(DWORD flags, DWORD dx, DWORD dy, DWORD data, ULONG_PTR extraInfo);
BOOL GetCursorPos(LPPOINT point);
BOOL SetCursorPos(int x, int y);
UINT GetDoubleClickTime();
// How long a text caret shows, and then hides, while it blinks (milliseconds).
UINT GetCaretBlinkTime();
BOOL SetCaretBlinkTime(UINT milliseconds);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
#define IDC_ARROW (reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(32512)))
#define IDC_IBEAM (reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(32513)))
#define IDC_WAIT (reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(32514)))
#define IDC_CROSS (reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(32515)))
#define IDC_UPARROW (reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(32516)))
#define IDC_SIZEALL (reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(32646)))
#define IDC_NO (reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(32648)))
#define IDC_HAND (reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(32649)))
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
// Icons: a mask and a colour image. Drawn, the mask's 1 bits keep what is there, its 0 bits
// clear it, and the colour image is then inverted over it (XOR), so a colour icon's
// transparent pixels are 1 in the mask and black in the image. A monochrome icon has no
// colour image: its mask is twice as high, the image below the mask. CreateIconIndirect
// copies the bitmaps (the caller keeps owning them); GetIconInfo answers new copies.
struct ICONINFO {
  BOOL fIcon;
  DWORD xHotspot;
  DWORD yHotspot;
  struct HBITMAP__* hbmMask;
  struct HBITMAP__* hbmColor;
};
typedef ICONINFO* PICONINFO;
HICON CreateIconIndirect(PICONINFO info);
BOOL GetIconInfo(HICON icon, PICONINFO info);
// The system icons (LoadIconW with a null instance) are shared: destroying one keeps it.
BOOL DestroyIcon(HICON icon);
#define DI_MASK 0x0001u
#define DI_IMAGE 0x0002u
#define DI_NORMAL 0x0003u
#define DI_DEFAULTSIZE 0x0008u
// A width or height of 0 is the icon's own, or SM_CXICON / SM_CYICON with DI_DEFAULTSIZE; a
// flicker-free brush fills the area first. DrawIcon draws at SM_CXICON x SM_CYICON.
BOOL DrawIconEx(struct HDC__* dc, int x, int y, HICON icon, int width, int height, UINT step, HBRUSH flickerFree,
                UINT flags);
BOOL DrawIcon(struct HDC__* dc, int x, int y, HICON icon);
#define IDI_APPLICATION (reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(32512)))
#define IDI_HAND (reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(32513)))
#define IDI_QUESTION (reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(32514)))
#define IDI_EXCLAMATION (reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(32515)))
#define IDI_ASTERISK (reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(32516)))
#define IDI_WARNING IDI_EXCLAMATION
#define IDI_ERROR IDI_HAND
#define IDI_INFORMATION IDI_ASTERISK
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
// Hit-test codes: the low word of WM_SETCURSOR's lParam (the high word is the pointer message).
#define HTERROR (-2)
#define HTTRANSPARENT (-1)
#define HTNOWHERE 0
#define HTCLIENT 1
#define HTCAPTION 2
#define HTHSCROLL 6
#define HTVSCROLL 7
#define HTBORDER 18

// ---- Accelerators ---------------------------------------------------------------------------
#define FVIRTKEY 0x01
#define FNOINVERT 0x02
#define FSHIFT 0x04
#define FCONTROL 0x08
#define FALT 0x10
struct ACCEL {
  BYTE fVirt;
  WORD key;
  WORD cmd;
};
typedef ACCEL* LPACCEL;
HACCEL CreateAcceleratorTableW(LPACCEL entries, int count);
BOOL DestroyAcceleratorTable(HACCEL table);
// A key-down (or character, for entries without FVIRTKEY) matching an entry with exactly the
// modifiers held is sent to the window as WM_COMMAND (command, 1); answers whether it was.
int TranslateAcceleratorW(HWND window, HACCEL table, LPMSG message);

// ---- System colours, metrics, parameters ----------------------------------------------------
#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_3DDKSHADOW 21
#define COLOR_3DLIGHT 22
#define COLOR_INFOTEXT 23
#define COLOR_INFOBK 24
#define COLOR_STATIC 25
#define COLOR_STATICTEXT 26
#define C_SYS_COLOR_TYPES 27
// The device requires this flag on system colour indices.
#define SYS_COLOR_INDEX_FLAG 0x40000000
// Answers 0x00BBGGRR; an unknown index answers 0 with ERROR_INVALID_PARAMETER.
DWORD GetSysColor(int index);
HBRUSH GetSysColorBrush(int index);
BOOL SetSysColors(int count, const int* indices, const DWORD* colours);

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8
#define SM_CYVTHUMB 9
#define SM_CXHTHUMB 10
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXCURSOR 13
#define SM_CYCURSOR 14
#define SM_CYMENU 15
#define SM_CYVSCROLL 20
#define SM_CXHSCROLL 21
#define SM_DEBUG 22
#define SM_CXFRAME 32
#define SM_CYFRAME 33
#define SM_CXDOUBLECLK 36
#define SM_CYDOUBLECLK 37
#define SM_CXFIXEDFRAME SM_CXDLGFRAME
#define SM_CYFIXEDFRAME SM_CYDLGFRAME
#define SM_CXEDGE 45
#define SM_CYEDGE 46
#define SM_CXSMICON 49
#define SM_CYSMICON 50
int GetSystemMetrics(int index);
// SystemParametersInfoW actions the window system answers: SPI_GETWORKAREA (a RECT) and the
// lines one wheel notch scrolls (a UINT; WHEEL_PAGESCROLL means a page).
#ifndef SPI_GETWHEELSCROLLLINES
#define SPI_GETWHEELSCROLLLINES 104u
#endif
#define WHEEL_PAGESCROLL 0xFFFFFFFFu

// ---- Sound, message texts, message boxes ------------------------------------------------------
#define MB_OK 0x0u
#define MB_OKCANCEL 0x1u
#define MB_ICONHAND 0x10u
#define MB_ICONERROR 0x10u
#define MB_ICONQUESTION 0x20u
#define MB_ICONEXCLAMATION 0x30u
#define MB_ICONASTERISK 0x40u
#define IDOK 1
#define IDCANCEL 2
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
// Each beep is noted as "beep <type>" in <device root>/sound.log.
BOOL MessageBeep(UINT type);

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((static_cast<WORD>(s) << 10) | static_cast<WORD>(p))
// The system texts of the error numbers the device produces. With ALLOCATE_BUFFER, `buffer`
// receives (as LPWSTR*) a LocalAlloc'ed text the caller frees with LocalFree. Unknown
// numbers fail with ERROR_MR_MID_NOT_FOUND (317).
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                     LPWSTR buffer, DWORD size, va_list* arguments);
#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
HLOCAL LocalAlloc(UINT flags, size_t bytes);
HLOCAL LocalFree(HLOCAL memory);

#include "wingdi.h"

// ---- Dialogs (dialogs.cpp) ------------------------------------------------------------------
// A module's resources: the substitute's form of a resource section. A module that has
// resources exports an array `vork_resources` of VORK_RESOURCE entries, ended by one of type 0;
// a dialog entry's data is a VORK_DIALOG_TEMPLATE. Sizes and places are in dialog units.
#define RT_DIALOG 5
#define MAKEINTRESOURCEA(id) (reinterpret_cast<LPCSTR>(static_cast<UINT_PTR>(static_cast<WORD>(id))))
#define WM_INITDIALOG 0x0110u
#define DS_SETFONT 0x40u
#define DS_MODALFRAME 0x80u

typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);

struct VORK_DIALOG_ITEM {
  const char* className;  // "BUTTON", "STATIC", "EDIT", ...
  const char* text;
  WORD id;
  DWORD style;
  short x, y, cx, cy;
};

struct VORK_DIALOG_TEMPLATE {
  DWORD style;
  DWORD exStyle;
  short x, y, cx, cy;
  const char* caption;
  WORD pointSize;
  const char* typeface;
  const VORK_DIALOG_ITEM* items;
  int itemCount;
};

struct VORK_RESOURCE {
  int type;  // RT_DIALOG, or 0 at the end
  int id;
  const void* data;
};

// Creates a modeless dialog from the module's dialog resource: the dialog window (hidden unless
// its style has WS_VISIBLE), its controls, then WM_INITDIALOG with the parameter. Every message
// of the dialog, from the first one of its creation on, goes to the procedure first; what it
// answers FALSE for is handled as by DefWindowProcW. Fails with ERROR_RESOURCE_NAME_NOT_FOUND
// (1814) when the module has no such dialog.
HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC procedure, LPARAM param);
HWND GetDlgItem(HWND dialog, int id);

// The 8-bit forms of the message calls (same behaviour as the wide ones).
BOOL GetMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
LRESULT DispatchMessageA(const MSG* message);
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ---- System controls: buttons, scroll bars, frame adjustment ---------------------------------
// "BUTTON": push, check and radio buttons. A click (pointer released inside, or Space) checks
// the auto styles and sends WM_COMMAND (id, BN_CLICKED) to the parent; a radio button that is
// given the focus by anything but its own press reports a click as well.
#define BS_PUSHBUTTON 0x0000u
#define BS_DEFPUSHBUTTON 0x0001u
#define BS_CHECKBOX 0x0002u
#define BS_AUTOCHECKBOX 0x0003u
#define BS_RADIOBUTTON 0x0004u
#define BS_3STATE 0x0005u
#define BS_AUTO3STATE 0x0006u
#define BS_GROUPBOX 0x0007u
#define BS_AUTORADIOBUTTON 0x0009u
#define BS_OWNERDRAW 0x000Bu
#define BS_TYPEMASK 0x000Fu
#define BS_LEFT 0x0100u
#define BS_RIGHT 0x0200u
#define BS_CENTER 0x0300u
#define BS_NOTIFY 0x4000u
#define BM_GETCHECK 0x00F0u
#define BM_SETCHECK 0x00F1u
#define BM_GETSTATE 0x00F2u
#define BM_SETSTATE 0x00F3u
#define BM_CLICK 0x00F5u
#define BST_UNCHECKED 0x0000u
#define BST_CHECKED 0x0001u
#define BST_INDETERMINATE 0x0002u
#define BST_PUSHED 0x0004u
#define BST_FOCUS 0x0008u
#define BN_CLICKED 0
#define BN_SETFOCUS 6
#define BN_KILLFOCUS 7

// Scroll bars: a window's own bars (SB_HORZ, SB_VERT, shown with WS_HSCROLL / WS_VSCROLL)
// and "SCROLLBAR" controls (SB_CTL; SBS_VERT for a vertical one). A press on a bar does not
// return until the button comes up; meanwhile the bar sends WM_HSCROLL / WM_VSCROLL to the
// owner (the parent for a control, the window itself for its own bars).
#define ERROR_NO_SCROLLBARS 1447L
#define SB_HORZ 0
#define SB_VERT 1
#define SB_CTL 2
#define SB_BOTH 3
#define SBS_HORZ 0x0000u
#define SBS_VERT 0x0001u
#define SB_LINEUP 0
#define SB_LINELEFT 0
#define SB_LINEDOWN 1
#define SB_LINERIGHT 1
#define SB_PAGEUP 2
#define SB_PAGELEFT 2
#define SB_PAGEDOWN 3
#define SB_PAGERIGHT 3
#define SB_THUMBPOSITION 4
#define SB_THUMBTRACK 5
#define SB_TOP 6
#define SB_LEFT 6
#define SB_BOTTOM 7
#define SB_RIGHT 7
#define SB_ENDSCROLL 8
#define SIF_RANGE 0x0001u
#define SIF_PAGE 0x0002u
#define SIF_POS 0x0004u
#define SIF_DISABLENOSCROLL 0x0008u
#define SIF_TRACKPOS 0x0010u
#define SIF_ALL (SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS)
struct SCROLLINFO {
  UINT cbSize;
  UINT fMask;
  int nMin;
  int nMax;
  UINT nPage;
  int nPos;
  int nTrackPos;
};
typedef SCROLLINFO* LPSCROLLINFO;
typedef const SCROLLINFO* LPCSCROLLINFO;
// Answers the new position. The page is kept within the range and the position within
// minimum .. maximum - page + 1. A window's bar whose range no longer scrolls is hidden, or
// shown disabled with SIF_DISABLENOSCROLL.
int SetScrollInfo(HWND window, int bar, LPCSCROLLINFO info, BOOL redraw);
BOOL GetScrollInfo(HWND window, int bar, LPSCROLLINFO info);
int SetScrollPos(HWND window, int bar, int position, BOOL redraw);
int GetScrollPos(HWND window, int bar);
BOOL SetScrollRange(HWND window, int bar, int minimum, int maximum, BOOL redraw);
// The window rectangle that gives the client rectangle for the style and extended style.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle);
// The header of a WM_NOTIFY notification.
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};

// "EDIT": single- and multi-line text. WM_SETTEXT, EM_REPLACESEL, typing, deleting, cutting,
// pasting and undoing send WM_COMMAND (id, EN_UPDATE) to the parent before the control shows
// the change and (id, EN_CHANGE) after; text cut to fit the limit sends EN_MAXTEXT. Lines end
// at CR LF. A multi-line edit without ES_AUTOHSCROLL or WS_HSCROLL wraps long lines at the
// right margin, and its line messages count the wrapped lines. Ctrl+C, Ctrl+X, Ctrl+V and
// Ctrl+Z copy, cut, paste and undo; one step is kept, a run of typing being one step, and
// undoing an undo redoes it.
#define ES_LEFT 0x0000u
#define ES_CENTER 0x0001u
#define ES_RIGHT 0x0002u
#define ES_MULTILINE 0x0004u
#define ES_UPPERCASE 0x0008u
#define ES_LOWERCASE 0x0010u
#define ES_PASSWORD 0x0020u
#define ES_AUTOVSCROLL 0x0040u
#define ES_AUTOHSCROLL 0x0080u
#define ES_NOHIDESEL 0x0100u
#define ES_READONLY 0x0800u
#define ES_WANTRETURN 0x1000u
#define ES_NUMBER 0x2000u
#define EM_GETSEL 0x00B0u
#define EM_SETSEL 0x00B1u
#define EM_SCROLL 0x00B5u
#define EM_LINESCROLL 0x00B6u
#define EM_SCROLLCARET 0x00B7u
#define EM_GETLINECOUNT 0x00BAu
#define EM_LINEINDEX 0x00BBu
#define EM_LINELENGTH 0x00C1u
#define EM_REPLACESEL 0x00C2u
#define EM_LIMITTEXT 0x00C5u
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_CANUNDO 0x00C6u
#define EM_UNDO 0x00C7u
#define EM_LINEFROMCHAR 0x00C9u
#define EM_SETPASSWORDCHAR 0x00CCu
#define EM_EMPTYUNDOBUFFER 0x00CDu
#define EM_GETFIRSTVISIBLELINE 0x00CEu
#define EM_SETREADONLY 0x00CFu
#define EM_GETPASSWORDCHAR 0x00D2u
#define EM_SETMARGINS 0x00D3u
#define EM_GETMARGINS 0x00D4u
#define EM_GETLIMITTEXT 0x00D5u
#define EC_LEFTMARGIN 0x0001u
#define EC_RIGHTMARGIN 0x0002u
#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400
#define EN_MAXTEXT 0x0501
#define EN_HSCROLL 0x0601
#define EN_VSCROLL 0x0602
#define WM_CUT 0x0300u
#define WM_COPY 0x0301u
#define WM_PASTE 0x0302u
#define WM_CLEAR 0x0303u
#define WM_UNDO 0x0304u

// "LISTBOX": text items with single or multiple selection. With LBS_NOTIFY, a tap or key
// that changes the selection sends WM_COMMAND (id, LBN_SELCHANGE) and a double tap on an item
// LBN_DBLCLK. The window's own scroll bars follow the items and the horizontal extent.
#define LBS_NOTIFY 0x0001u
#define LBS_SORT 0x0002u
#define LBS_MULTIPLESEL 0x0008u
// Owner-drawn items of one height (WM_MEASUREITEM once, WM_DRAWITEM per item), or each of
// its own height (LBS_OWNERDRAWVARIABLE: WM_MEASUREITEM per item as it is inserted); without
// LBS_HASSTRINGS an item is only its data, the lParam of LB_ADDSTRING and LB_INSERTSTRING,
// and a sorted list asks its parent for the order (WM_COMPAREITEM).
#define LBS_OWNERDRAWFIXED 0x0010u
#define LBS_OWNERDRAWVARIABLE 0x0020u
#define LBS_HASSTRINGS 0x0040u
#define LBS_NOINTEGRALHEIGHT 0x0100u
#define LBS_EXTENDEDSEL 0x0800u
#define LB_ERR (-1)
#define LB_ADDSTRING 0x0180u
#define LB_INSERTSTRING 0x0181u
#define LB_DELETESTRING 0x0182u
#define LB_RESETCONTENT 0x0184u
#define LB_SETSEL 0x0185u
#define LB_SETCURSEL 0x0186u
#define LB_GETSEL 0x0187u
#define LB_GETCURSEL 0x0188u
#define LB_GETTEXT 0x0189u
#define LB_GETTEXTLEN 0x018Au
#define LB_GETCOUNT 0x018Bu
#define LB_GETTOPINDEX 0x018Eu
#define LB_GETSELCOUNT 0x0190u
#define LB_GETSELITEMS 0x0191u
#define LB_GETHORIZONTALEXTENT 0x0193u
#define LB_SETHORIZONTALEXTENT 0x0194u
#define LB_SETTOPINDEX 0x0197u
#define LB_SETCARETINDEX 0x019Eu
#define LB_GETCARETINDEX 0x019Fu
// The height of the items (wParam ignored), or in a list of variable heights of item wParam
// (LB_ERR for no such item). Heights run from 1 to 255.
#define LB_SETITEMHEIGHT 0x01A0u
#define LB_GETITEMHEIGHT 0x01A1u
#define LB_GETITEMDATA 0x0199u
#define LB_SETITEMDATA 0x019Au
#define LB_ITEMFROMPOINT 0x01A9u
#define LBN_SELCHANGE 1
#define LBN_DBLCLK 2
#define LBN_SETFOCUS 4
#define LBN_KILLFOCUS 5

// "STATIC": text on the static background colour.
#define SS_LEFT 0x0000u
#define SS_CENTER 0x0001u
#define SS_RIGHT 0x0002u
#define SS_ICON 0x0003u
#define SS_LEFTNOWORDWRAP 0x000Cu
#define SS_BITMAP 0x000Eu
#define SS_TYPEMASK 0x000Fu
// An SS_ICON static is sized to its icon unless SS_CENTERIMAGE (drawn at its size in the
// middle) or SS_REALSIZECONTROL (stretched to the control).
#define SS_REALSIZECONTROL 0x0040u
#define SS_NOPREFIX 0x0080u
#define SS_NOTIFY 0x0100u
#define SS_CENTERIMAGE 0x0200u
// The image of an SS_BITMAP or SS_ICON static: wParam IMAGE_BITMAP or IMAGE_ICON, lParam the
// handle; answers the image it replaces. The caller keeps owning the image. STM_SETICON
// (wParam the icon) and STM_GETICON are the same for an SS_ICON static.
#define STM_SETICON 0x0170u
#define STM_GETICON 0x0171u
#define STM_SETIMAGE 0x0172u
#define STM_GETIMAGE 0x0173u
#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define STN_CLICKED 0

// "COMBOBOX": a field with a button over a list part (id 1000) that drops down below it; a
// CBS_DROPDOWN box has an edit part (id 1001). The height it is given is the dropped list's;
// the field keeps the height of its font. The list part's selection changes reach the box as
// WM_COMMAND (1000, LBN_SELCHANGE); the parent gets CBN_SELCHANGE, CBN_DROPDOWN,
// CBN_CLOSEUP, and for typing in the edit part CBN_EDITUPDATE and CBN_EDITCHANGE. The edit
// part takes WM_GETTEXT and WM_SETTEXT, CB_LIMITTEXT, CB_GETEDITSEL (wParam, lParam: DWORD*
// start and end, may be null; answers MAKELONG(start, end)) and CB_SETEDITSEL (lParam:
// MAKELPARAM(start, end), -1 start drops the selection, -1 end runs to the end).
#define CBS_SIMPLE 0x0001u
#define CBS_DROPDOWN 0x0002u
#define CBS_DROPDOWNLIST 0x0003u
#define CBS_OWNERDRAWFIXED 0x0010u
#define CBS_OWNERDRAWVARIABLE 0x0020u  // the list's items each of its own height, as LBS_OWNERDRAWVARIABLE
#define CBS_AUTOHSCROLL 0x0040u
#define CBS_HASSTRINGS 0x0200u
#define CBS_NOINTEGRALHEIGHT 0x0400u
#define CB_ERR (-1)
#define CB_GETEDITSEL 0x0140u
#define CB_LIMITTEXT 0x0141u
#define CB_SETEDITSEL 0x0142u
#define CB_ADDSTRING 0x0143u
#define CB_DELETESTRING 0x0144u
#define CB_GETCOUNT 0x0146u
#define CB_GETCURSEL 0x0147u
#define CB_GETLBTEXT 0x0148u
#define CB_GETLBTEXTLEN 0x0149u
#define CB_INSERTSTRING 0x014Au
#define CB_RESETCONTENT 0x014Bu
#define CB_SETCURSEL 0x014Eu
#define CB_SHOWDROPDOWN 0x014Fu
#define CB_GETITEMDATA 0x0150u
#define CB_SETITEMDATA 0x0151u
#define CB_GETITEMHEIGHT 0x0154u  // wParam and answer as LB_GETITEMHEIGHT of the list part
#define CB_GETDROPPEDSTATE 0x0157u
#define CBN_SELCHANGE 1
#define CBN_EDITCHANGE 5
#define CBN_EDITUPDATE 6
#define CBN_DROPDOWN 7
#define CBN_CLOSEUP 8
#define STATE_SYSTEM_PRESSED 0x00000008u
struct COMBOBOXINFO {
  DWORD cbSize;
  RECT rcItem;
  RECT rcButton;
  DWORD stateButton;
  HWND hwndCombo;
  HWND hwndItem;
  HWND hwndList;
};
typedef COMBOBOXINFO* PCOMBOBOXINFO;
BOOL GetComboBoxInfo(HWND window, PCOMBOBOXINFO info);

// ---- Menus --------------------------------------------------------------------------------------
#define MF_BYCOMMAND 0x0000u
#define MF_STRING 0x0000u
#define MF_ENABLED 0x0000u
#define MF_UNCHECKED 0x0000u
#define MF_GRAYED 0x0001u
#define MF_DISABLED 0x0002u
#define MF_CHECKED 0x0008u
#define MF_POPUP 0x0010u
#define MF_BYPOSITION 0x0400u
#define MF_SEPARATOR 0x0800u
#define MFT_STRING MF_STRING
#define MFT_SEPARATOR MF_SEPARATOR
#define MFS_GRAYED 0x0003u
#define MFS_CHECKED MF_CHECKED
#define MIIM_STATE 0x0001u
#define MIIM_ID 0x0002u
#define MIIM_SUBMENU 0x0004u
#define MIIM_TYPE 0x0010u
#define MIIM_DATA 0x0020u
#define TPM_LEFTALIGN 0x0000u
#define TPM_RETURNCMD 0x0100u
#define ERROR_MENU_ITEM_NOT_FOUND 1456L
#define ERROR_INVALID_MENU_HANDLE 1401L
struct MENUITEMINFOW {
  UINT cbSize;
  UINT fMask;
  UINT fType;
  UINT fState;
  UINT wID;
  HMENU hSubMenu;
  void* hbmpChecked;
  void* hbmpUnchecked;
  ULONG_PTR dwItemData;
  LPWSTR dwTypeData;
  UINT cch;
};
typedef MENUITEMINFOW* LPMENUITEMINFOW;
typedef const MENUITEMINFOW* LPCMENUITEMINFOW;
HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
int GetMenuItemCount(HMENU menu);
// `item` is a position with MF_BYPOSITION, else a command id (searched in submenus too).
BOOL InsertMenuW(HMENU menu, UINT item, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR text);
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR text);
BOOL ModifyMenuW(HMENU menu, UINT item, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR text);
BOOL DeleteMenu(HMENU menu, UINT item, UINT flags);  // destroys a submenu it held
BOOL RemoveMenu(HMENU menu, UINT item, UINT flags);  // keeps the submenu
// Previous check / enable state, or 0xFFFFFFFF when the item does not exist.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
UINT EnableMenuItem(HMENU menu, UINT item, UINT enable);
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info);
BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info);
struct TPMPARAMS;
// Shows the popup menu at the screen point and runs its own modal loop until an item is chosen
// (by tap or by Enter on the marked item) or the menu is dismissed (a tap outside, Escape).
// With TPM_RETURNCMD the chosen id is the answer; without it the choice is sent to the owner
// as WM_COMMAND (id, 0) and the answer is nonzero for a choice. Items with submenus open
// them beside the item.
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, TPMPARAMS* params);

// ---- Clipboard (clipboard.cpp) --------------------------------------------------------------------
// One clipboard for the whole device, shared by its processes. Only Unicode text is kept.
#define CF_UNICODETEXT 13
#define LMEM_MOVEABLE 0x0002u
#define ERROR_CLIPBOARD_NOT_OPEN 1418L
typedef void* HANDLE_CLIPBOARD_DATA;
void* LocalLock(HLOCAL memory);
BOOL LocalUnlock(HLOCAL memory);
// Opens the clipboard for this thread; fails with ERROR_ACCESS_DENIED while another thread of
// the process has it open. Other processes wait for it.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
BOOL IsClipboardFormatAvailable(UINT format);
// Takes the text of a LocalAlloc'ed block (the clipboard then owns and frees the block).
void* SetClipboardData(UINT format, void* data);
// The clipboard's own block of the text, valid until the clipboard is closed.
void* GetClipboardData(UINT format);

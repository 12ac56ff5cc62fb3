// Shells: the toolkit's top-level and owned windows ("Dialog" class). A shell carries the
// window events (move, size, activation, minimising), takes part in modal handling and lays
// its children out below its menu bar.
#include <cstdlib>

#include "shells/menu_items.h"

HVL_EXPORT uint32_t _Scrollable_Style(uint32_t style);
HVL_EXPORT LRESULT _Composite_Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HVL_EXPORT void _Dispose_Scrollable(void* record);

namespace {

// WM_SIZE kinds.
const WPARAM sizeRestored = 0;
const WPARAM sizeMinimised = 1;
const WPARAM sizeMaximised = 2;


// Java style bits of shells.
const uint32_t styleSystemMenu = 0x1;
const uint32_t styleTitle = 0x20;
const uint32_t styleModal = 0x40;
const uint32_t styleBorder = 0x800;

// Carries the parent and error slot across the thread hop, since wParam already holds the style
// bits; it can live on the caller's stack because SendMessageW waits until the UI thread has
// handled the message.
struct ShellCreationBlock {
  Shell* parent;
  ErrorState* error;
};

// Reads the record stored by _Shell_New in GWL_USERDATA; it is null before that store and after a
// failed creation clears it.
Shell* shellOf(HWND window) { return reinterpret_cast<Shell*>(GetWindowLongPtrW(window, GWL_USERDATA)); }

// Style bits changed with SetWindowLongW take effect on the frame only after SWP_FRAMECHANGED
// makes Windows recompute the non-client area; position, size, z-order and activation stay as they
// are.
void frameChanged(HWND window) {
  SetWindowPos(window, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// True when no modal shell is open, or when the top modal shell's window is this shell's window or
// one met walking GetParent upward (for popups GetParent gives the owner). Example: shell B owned
// by modal shell A walks B, then A, and matches.
bool isModalTopOrBelow(Display* display, Shell* shell) {
  Shell* top = display->modalShells ? display->modalShells->shell : nullptr;
  if (!top) return true;
  for (HWND w = shell->scrollable.control.window; w; w = GetParent(w)) {
    if (w == top->scrollable.control.window) return true;
  }
  return false;
}

// Fills the work area (the screen without the taskbar) by explicit bounds; for bordered shells the
// border style bits are cleared first and applied by SWP_FRAMECHANGED in the same call.
void maximise(Shell* shell) {
  HWND window = shell->scrollable.control.window;
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  if (shell->scrollable.control.head.style & styleBorder) {
    SetWindowLongW(window, GWL_STYLE, GetWindowLongW(window, GWL_STYLE) & ~static_cast<LONG>(WS_BORDER));
    SetWindowLongW(window, GWL_EXSTYLE, GetWindowLongW(window, GWL_EXSTYLE) & ~static_cast<LONG>(0x20300));
  }
  SetWindowPos(window, nullptr, work.left, work.top, work.right - work.left, work.bottom - work.top,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// Leaves the enabled list first so applyModalState never calls EnableWindow on this shell again,
// detaches the menu bar, drops the accelerators, and only then hands the record to
// _Dispose_Scrollable.
void disposeShell(void* record) {
  auto* shell = static_cast<Shell*>(record);
  hvlRemoveEnabledShell(shell->scrollable.control.head.display, shell);
  if (Menu* bar = shell->menuBar) {
    // The bar's window goes with the shell's; a menu bar disposed later finds neither.
    bar->commandBar = nullptr;
    bar->parent = nullptr;
    shell->menuBar = nullptr;
  }
  hvlFree(shell->accelerators);
  shell->accelerators = nullptr;
  shell->acceleratorCount = shell->acceleratorCapacity = 0;
  if (shell->acceleratorTable) DestroyAcceleratorTable(shell->acceleratorTable);
  shell->acceleratorTable = nullptr;
  _Dispose_Scrollable(record);
}

// Installed over the "Dialog" class procedure by _Shell_New; with no record attached yet, messages
// go to DefWindowProcW, and anything not handled here goes to _Composite_Proc.
LRESULT shellProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Shell* shell = shellOf(window);
  if (!shell) return DefWindowProcW(window, message, wParam, lParam);
  Control& control = shell->scrollable.control;
  CallbackTarget* target = control.head.target;
  switch (message) {
    // The window rectangle is read so that the reported position is the outer screen position
    // rather than the client origin carried in lParam.
    case WM_MOVE: {
      RECT r{};
      GetWindowRect(window, &r);
      if (target) hvlCallbackShellMoved(target, r.left, r.top);
      break;
    }
    // Restore and maximise report the outer size; minimising sends window event 203 instead of a
    // size, and other kinds are ignored.
    case WM_SIZE:
      if (wParam == sizeRestored || wParam == sizeMaximised) {
        RECT r{};
        GetWindowRect(window, &r);
        if (target) hvlCallbackShellResized(target, r.right - r.left, r.bottom - r.top);
      } else if (wParam == sizeMinimised) {
        if (target) hvlCallbackWindowEvent(target, 203);
      }
      break;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        if (target) hvlCallbackWindowEvent(target, 206);
      } else if (HIWORD(wParam) != 0) {
        return 0;
      } else if (target) {
        hvlCallbackWindowEvent(target, 205);
      }
      break;
    case WM_COMMAND: {
      // A choice on the menu bar (lParam is the bar or a window inside it).
      HWND bar = shell->menuBar ? shell->menuBar->commandBar : nullptr;
      auto from = reinterpret_cast<HWND>(lParam);
      // Only commands from the bar window or one of its descendants are menu choices; LOWORD is
      // the command id, so for the item in slot i it is i + 108.
      if (bar && from && (from == bar || IsChild(bar, from))) {
        hvlSelectMenuCommand(control.head.display, LOWORD(wParam));
        return 0;
      }
      break;
    }
    case WMX_MOVE_ABOVE:
      // A nonzero wParam is left to the generic control handling; zero brings the shell to the
      // foreground.
      if (wParam) return _Control_Proc(window, message, wParam, lParam);
      SetForegroundWindow(window);
      return 0;
    case WMX_SET_VISIBLE:
      // Only shells with the modal style join or leave the modal list; the message then still
      // reaches _Composite_Proc.
      if (control.head.style & styleModal)
        Display_UpdateModalShellVisibility(control.head.display, shell, wParam ? TRUE : FALSE);
      break;
    case WMX_GET_MINIMUM_SIZE: {
      auto* size = reinterpret_cast<jint*>(lParam);
      // Shells have no minimum size: both jints the caller passes are set to 0.
      if (size) size[0] = size[1] = 0;
      return 0;
    }
    case WMX_SET_BOUNDS: {
      auto* error = reinterpret_cast<ErrorState*>(wParam);
      auto* r = reinterpret_cast<const RECT*>(lParam);
      // Only owned shells (with a parent window) are moved; top-level shells keep their bounds,
      // yet both cases report the bounds the window now has.
      if (GetParent(window) && r &&
          !SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                        SWP_NOZORDER | SWP_NOACTIVATE) &&
          error) {
        Win32Error_SetError(error, static_cast<jint>(GetLastError()), u"Could not change the size of the shell");
      }
      RECT now{};
      GetWindowRect(window, &now);
      if (target) {
        hvlCallbackShellResized(target, now.right - now.left, now.bottom - now.top);
        hvlCallbackShellMoved(target, now.left, now.top);
      }
      return 0;
    }
    case WMX_GET_INSETS: {
      LRESULT answer = _Composite_Proc(window, message, wParam, lParam);
      auto* insets = reinterpret_cast<jint*>(lParam);
      // The menu bar's height is added to insets[1]; for example insets of {0, 0, 0, 0} and a bar
      // 26 pixels high give insets[1] = 26.
      if (insets && shell->menuBar) insets[1] += hvlMenuBarHeight(shell);
      return answer;
    }
    case WMX_CHILD_BOUNDS: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      // Child rectangles are shifted down by the bar's height, so a child placed at y = 10 under a
      // 30-pixel bar lands at y = 40.
      if (r && shell->menuBar) OffsetRect(r, 0, hvlMenuBarHeight(shell));
      return 0;
    }
    case WMX_SET_ENABLED: {
      Display* display = control.head.display;
      if (wParam) {
        ErrorState ignored{};
        // Failure to add to the enabled list is ignored here.
        hvlAddEnabledShell(display, shell, &ignored);
      } else {
        hvlRemoveEnabledShell(display, shell);
      }
      // While another modal shell is on top and this shell is neither it nor under it, only the
      // list changes and the window's enabled state is left as it is.
      if (!isModalTopOrBelow(display, shell)) return 0;
      EnableWindow(window, wParam ? TRUE : FALSE);
      return 0;
    }
  }
  return _Composite_Proc(window, message, wParam, lParam);
}

}  // namespace

// Makes a shell on the user-interface thread (or asks that thread to).
HVL_EXPORT Shell* _Shell_New(Display* display, Shell* parent, uint32_t bits, ErrorState* error) {
  // A window belongs to the thread that creates it, so calls from other threads are sent to the
  // display's message window, which calls back into this function on the UI thread.
  if (GetCurrentThreadId() != display->uiThreadId) {
    ShellCreationBlock block{parent, error};
    return reinterpret_cast<Shell*>(SendMessageW(display->messageWindow, WMX_CREATE_SHELL, bits,
                                                 reinterpret_cast<LPARAM>(&block)));
  }
  // Shells are never child windows or tab stops, so those bits are removed from the scrollable
  // style.
  DWORD style = _Scrollable_Style(bits) & ~static_cast<DWORD>(WS_CHILD | WS_TABSTOP);
  if (bits & styleSystemMenu) style |= WS_SYSMENU;
  // With a parent the shell is a popup owned by the parent's window.
  if (parent) style |= WS_POPUP;
  DWORD exStyle = (bits & styleBorder) ? WS_EX_DLGMODALFRAME : 0;
  HWND owner = parent ? parent->scrollable.control.window : nullptr;
  HWND window = CreateWindowExW(exStyle, u"Dialog", nullptr, style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, owner, nullptr, display->moduleInstance, nullptr);
  if (!window) {
    Win32Error_SetError(error, static_cast<jint>(GetLastError()), u"Unable to create window");
    return nullptr;
  }
  auto* shell = static_cast<Shell*>(hvlAllocate(sizeof(Shell)));
  if (!shell) {
    DestroyWindow(window);
    Win32Error_SetError(error, HVL_ERROR_NO_MEMORY, u"Not enough memory to allocate control");
    return nullptr;
  }
  // Windows may add a caption to a window created without WS_POPUP, so the caption is set or
  // cleared on the style the window actually got.
  style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  if (bits & styleTitle) {
    style |= WS_CAPTION;
  } else {
    style &= ~static_cast<DWORD>(WS_CAPTION);
  }
  if (bits & styleBorder) style |= WS_BORDER;
  SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(style));
  frameChanged(window);

  Control& control = shell->scrollable.control;
  control.head.display = display;
  control.head.style = bits;
  control.head.dispose = disposeShell;
  control.window = window;
  control.parent = parent ? &parent->scrollable.control : nullptr;
  control.redrawEnabled = TRUE;
  control.inheritsBackground = TRUE;
  control.colourQueryMessage = WM_CTLCOLORSTATIC;
  control.keyEventHandler = hvlKeyEventToJava;
  WNDCLASSW info;
  // Keeps the system "Dialog" class procedure for messages passed on; DefWindowProcW stands in if
  // the class lookup fails.
  control.classProc = GetClassInfoW(nullptr, u"Dialog", &info) ? info.lpfnWndProc : DefWindowProcW;
  // The record is attached before the procedure is replaced, so shellProc finds it from its first
  // message, including the WM_SETFONT sent next.
  SetWindowLongPtrW(window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(shell));
  SetWindowLongPtrW(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(shellProc));
  SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(_Control_GetDefaultFont()), FALSE);
  if (!parent) maximise(shell);
  // Only enabled windows join the enabled list; on failure the record is detached before
  // DestroyWindow so the destroy messages go to DefWindowProcW, and the error is already set by
  // hvlAddEnabledShell.
  if (IsWindowEnabled(window) && !hvlAddEnabledShell(display, shell, error)) {
    SetWindowLongPtrW(window, GWL_USERDATA, 0);
    DestroyWindow(window);
    hvlFree(shell);
    return nullptr;
  }
  return shell;
}

// The message window's side of WMX_CREATE_SHELL.
LRESULT hvlCreateShellOnUiThread(Display* display, WPARAM bits, LPARAM blockParameter) {
  auto* block = reinterpret_cast<ShellCreationBlock*>(blockParameter);
  return reinterpret_cast<LRESULT>(_Shell_New(display, block->parent, static_cast<uint32_t>(bits), block->error));
}

// ---- Enabled and modal shells -------------------------------------------------------------------
// Shells under the topmost modal shell (other than its own ancestors) are disabled.

static bool isAncestorOrSelf(Shell* candidate, Shell* shell) {
  // Walks the control parent chain from shell upward; true when candidate is shell itself or one
  // of its parents.
  for (Control* c = &shell->scrollable.control; c; c = c->parent) {
    if (c == &candidate->scrollable.control) return true;
  }
  return false;
}

// Enables each listed shell exactly when no modal shell is open or the top modal shell is that
// shell or one of its parents. Example: a modal dialog D owned by main shell M leaves D and shells
// under D enabled and disables M.
static void applyModalState(Display* display) {
  Shell* top = display->modalShells ? display->modalShells->shell : nullptr;
  for (ShellNode* node = display->enabledShells; node; node = node->next) {
    bool enable = !top || isAncestorOrSelf(top, node->shell);
    EnableWindow(node->shell->scrollable.control.window, enable);
  }
}

HVL_EXPORT void Display_UpdateModalShellVisibility(Display* display, Shell* shell, BOOL modal) {
  // Walking a pointer to the link lets the match be unlinked without tracking the previous node;
  // the newest modal shell sits at the head.
  ShellNode** link = &display->modalShells;
  while (*link && (*link)->shell != shell) link = &(*link)->next;
  if (modal) {
    // Adding a shell already in the list changes nothing; if calloc fails the shell is left out
    // silently.
    if (!*link) {
      auto* node = static_cast<ShellNode*>(std::calloc(1, sizeof(ShellNode)));
      if (node) {
        node->shell = shell;
        node->next = display->modalShells;
        display->modalShells = node;
      }
    }
  } else if (*link) {
    ShellNode* gone = *link;
    *link = gone->next;
    std::free(gone);
  }
  applyModalState(display);
}

BOOL hvlAddEnabledShell(Display* display, Shell* shell, ErrorState* error) {
  // A shell already listed counts as success, so the list has no duplicates.
  for (ShellNode* node = display->enabledShells; node; node = node->next) {
    if (node->shell == shell) return TRUE;
  }
  auto* node = static_cast<ShellNode*>(std::calloc(1, sizeof(ShellNode)));
  if (!node) {
    Win32Error_SetError(error, HVL_ERROR_FAILED, u"Could not add control to control list");
    return FALSE;
  }
  node->shell = shell;
  node->next = display->enabledShells;
  display->enabledShells = node;
  Shell* top = display->modalShells ? display->modalShells->shell : nullptr;
  // A newly listed shell outside the top modal shell's reach is disabled at once.
  if (top && !isAncestorOrSelf(top, shell)) EnableWindow(shell->scrollable.control.window, FALSE);
  return TRUE;
}

void hvlRemoveEnabledShell(Display* display, Shell* shell) {
  // Removes the first match only; an unlisted shell is a no-op.
  for (ShellNode** link = &display->enabledShells; *link; link = &(*link)->next) {
    if ((*link)->shell == shell) {
      ShellNode* gone = *link;
      *link = gone->next;
      std::free(gone);
      return;
    }
  }
}

// ---- Natives ----------------------------------------------------------------------------------------

#define R7TX_NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_com_zel_hvl_r7tx_OS_##name
#define ESWT_NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_com_zel_hvl_eswt_OS_##name

R7TX_NATIVE(jint, Shell_1New)(JNIEnv* env, jclass, jint displayHandle, jint style) {
  ErrorState error{};
  Shell* shell = _Shell_New(hvlRecord<Display>(displayHandle), nullptr, static_cast<uint32_t>(style), &error);
  // Errors from _Shell_New are handed to Java by HVL_REPORT; on failure the returned handle is
  // that of a null shell.
  HVL_REPORT(env, "Shell_New", error);
  return hvlHandle(shell);
}

R7TX_NATIVE(void, Shell_1SetText)(JNIEnv* env, jclass, jint handle, jstring text) {
  JavaText t{};
  hvlJavaTextOpen(t, env, text);
  if (t.failed) return;
  // A null Java string clears the title.
  SetWindowTextW(hvlRecord<Control>(handle)->window, t.text ? t.text : u"");
  hvlJavaTextClose(t);
}

R7TX_NATIVE(void, Shell_1SetMaximized)(JNIEnv*, jclass, jint handle, jboolean maximized) {
  // Only true has an effect; false does not restore the shell.
  if (maximized) maximise(hvlRecord<Shell>(handle));
}

ESWT_NATIVE(jint, Shell_1NewChild)(JNIEnv* env, jclass, jint parentHandle, jint style) {
  ErrorState error{};
  auto* parent = hvlRecord<Shell>(parentHandle);
  Shell* shell = nullptr;
  // A child shell needs an existing parent; without one the error is reported and no shell is
  // made.
  if (!parent) {
    Win32Error_SetError(&error, HVL_ERROR_FAILED, u"Argument invalid, need parent");
  } else {
    shell = _Shell_New(parent->scrollable.control.head.display, parent, static_cast<uint32_t>(style), &error);
  }
  HVL_REPORT(env, "Shell_NewChild", error);
  return hvlHandle(shell);
}

ESWT_NATIVE(void, Shell_1SetResizable)(JNIEnv*, jclass, jint handle, jboolean resizable) {
  HWND window = hvlRecord<Control>(handle)->window;
  // Top-level shells keep their frame; owned shells get WS_THICKFRAME set or cleared and their
  // frame recomputed.
  if (!GetParent(window)) return;
  LONG style = GetWindowLongW(window, GWL_STYLE);
  style = resizable ? (style | static_cast<LONG>(WS_THICKFRAME)) : (style & ~static_cast<LONG>(WS_THICKFRAME));
  SetWindowLongW(window, GWL_STYLE, style);
  frameChanged(window);
}

// Always reports not minimised.
ESWT_NATIVE(jboolean, Shell_1GetMinimized)(JNIEnv*, jclass, jint) { return JNI_FALSE; }
// Minimising from Java and shell images have no meaning on the device.
ESWT_NATIVE(void, Shell_1SetMinimized)(JNIEnv*, jclass, jint, jboolean) {}
ESWT_NATIVE(void, Shell_1SetImage)(JNIEnv*, jclass, jint, jint) {}

// Menus and menu items: the menu bar (a command bar inside its shell), drop-down and popup
// menus, items with command ids from the display's table, state and cascade items, and the
// shell's accelerator list.
#include <cstdlib>
#include <cstring>
#include <string>

#include "commctrl.h"
#include "shells/menu_items.h"

namespace {

// Style bit of state items; choosing such an item turns its check mark over.
const uint32_t styleStateItem = 0x20;

Menu* menuRecord(jint handle) { return hvlRecord<Menu>(handle); }
MenuItem* itemRecord(jint handle) { return hvlRecord<MenuItem>(handle); }

// ---- Command ids ----------------------------------------------------------------------------------

int takeCommandId(Display* display, MenuItem* item) {
  // Gives item the first free slot and returns slot + HVL_FIRST_COMMAND_ID; a full table grows by
  // 32 zeroed slots, so with 32 slots full the item gets slot 32 and capacity 64, and a failed
  // growth returns 0, which callers treat as failure.
  for (int i = 0; i < display->commandItemCapacity; ++i) {
    if (!display->commandItems[i]) {
      display->commandItems[i] = item;
      return i + HVL_FIRST_COMMAND_ID;
    }
  }
  int capacity = display->commandItemCapacity + 32;
  // realloc leaves the old table in place when it fails, so the display keeps it unchanged.
  auto* grown = static_cast<MenuItem**>(std::realloc(display->commandItems, sizeof(MenuItem*) * capacity));
  if (!grown) return 0;
  std::memset(grown + display->commandItemCapacity, 0, sizeof(MenuItem*) * 32);
  int slot = display->commandItemCapacity;
  display->commandItems = grown;
  display->commandItemCapacity = capacity;
  grown[slot] = item;
  return slot + HVL_FIRST_COMMAND_ID;
}

// Ids outside the table are ignored; a freed slot is handed to the next new item.
void freeCommandId(Display* display, int commandId) {
  int slot = commandId - HVL_FIRST_COMMAND_ID;
  if (slot >= 0 && slot < display->commandItemCapacity) display->commandItems[slot] = nullptr;
}

// ---- Menu bar redraw ------------------------------------------------------------------------------

void redrawMenuBar(Menu* menu) {
  // Follows cascade items up to the menu that owns a command bar and redraws that bar; menus under
  // no bar redraw nothing, and the walk stops after 64 steps.
  for (int depth = 0; menu && depth < 64; ++depth) {
    if (menu->commandBar) {
      CommandBar_DrawMenuBar(menu->commandBar, 0);
      return;
    }
    menu = menu->cascadeItem ? menu->cascadeItem->menu : nullptr;
  }
}

// The item's position in its menu, found by its item data; -1 when it is not there.
int positionOf(MenuItem* item) {
  // Items are matched by their item data, which holds the command id, because a cascade item's id
  // is replaced by its submenu handle.
  HMENU menu = item->menu->menu;
  int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_DATA;
    if (GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info) &&
        info.dwItemData == static_cast<ULONG_PTR>(item->commandId))
      return i;
  }
  // Callers reporting GetLastError then show a not-found code.
  SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
  return -1;
}

// The shell whose accelerators the item's menu keeps, or none.
Shell* acceleratorShell(MenuItem* item) {
  Control* parent = item->menu ? item->menu->parent : nullptr;
  if (!parent) return nullptr;
  Shell* shell = hvlShellOfWindow(parent->window);
  // Only a menu whose parent is the shell's own control keeps accelerators; a popup menu on a
  // child control gives null.
  return shell && &shell->scrollable.control == parent ? shell : nullptr;
}

// Forgetting the table makes the next key message rebuild it from the entries.
void forgetAcceleratorTable(Shell* shell) {
  if (shell->acceleratorTable) DestroyAcceleratorTable(shell->acceleratorTable);
  shell->acceleratorTable = nullptr;
}

// Compacts in place, keeping order; entries for ids 5, 7, 5 with 5 removed leave only 7 and a
// count of 1.
void removeAccelerators(Shell* shell, int commandId) {
  int kept = 0;
  for (int i = 0; i < shell->acceleratorCount; ++i) {
    if (shell->accelerators[i].commandId != commandId) shell->accelerators[kept++] = shell->accelerators[i];
  }
  shell->acceleratorCount = kept;
  forgetAcceleratorTable(shell);
}

// ---- Operations ------------------------------------------------------------------------------------

bool setChecked(MenuItem* item, bool checked, ErrorState* error) {
  // Works by command id and returns the previous state, or 0xFFFFFFFF when no item has that id.
  DWORD previous = CheckMenuItem(item->menu->menu, static_cast<UINT>(item->commandId),
                                 MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
  if (previous == 0xFFFFFFFFu) {
    Win32Error_SetError(error, HVL_ERROR_FAILED, u"Menu item doesn't exist");
    return false;
  }
  redrawMenuBar(item->menu);
  return true;
}

// A chosen state item turns its check mark over.
__attribute__((noinline)) void toggleCheck(MenuItem* item) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STATE;
  // Read by command id; if the state can't be read nothing changes, and setChecked's errors are
  // dropped.
  if (GetMenuItemInfoW(item->menu->menu, static_cast<UINT>(item->commandId), FALSE, &info)) {
    ErrorState ignored{};
    setChecked(item, (info.fState & MF_CHECKED) == 0, &ignored);
  }
}

void selectItem(MenuItem* item) {
  // The mark turns over before the Java callback, so the callback sees the new state.
  if (item->head.style & styleStateItem) toggleCheck(item);
  if (item->head.target) hvlCallbackMenuItem(item->head.target);
}

// Used for draw and measure, which plain items leave to the system.
void noOperation(MenuItem*) {}

void disposeMenu(void* record) {
  auto* menu = static_cast<Menu*>(record);
  // The cascade item loses its link only if it still points at this menu.
  if (menu->cascadeItem && menu->cascadeItem->submenu == menu) menu->cascadeItem->submenu = nullptr;
  if (menu->commandBar) {
    // The bar's menu strip goes with the bar.
    SendMessageW(menu->head.display->messageWindow, WMX_DESTROY_WINDOW, reinterpret_cast<WPARAM>(menu->commandBar), 0);
    Shell* shell = menu->parent ? hvlShellOfWindow(menu->parent->window) : nullptr;
    if (shell && shell->menuBar == menu) shell->menuBar = nullptr;
  }
  if (menu->menu) DestroyMenu(menu->menu);
  menu->menu = nullptr;
}

void disposeItem(void* record);

// Inserts an empty-text item at index with a new command id and builds its record; on any failure
// the id and memory are given back, the error is reported under nativeName and null is returned.
MenuItem* newItem(JNIEnv* env, const char* nativeName, jint menuHandle, jint index, UINT flags) {
  ErrorState error{};
  Menu* menu = menuRecord(menuHandle);
  auto* item = static_cast<MenuItem*>(hvlAllocate(sizeof(MenuItem)));
  Display* display = menu ? Control_GetDisplay(menu->parent) : nullptr;
  // A missing menu, display or record gives id 0, which takes the failure path before the menu is
  // used.
  int commandId = item && display ? takeCommandId(display, item) : 0;
  if (!commandId ||
      !InsertMenuW(menu->menu, static_cast<UINT>(index), MF_BYPOSITION | flags, static_cast<UINT_PTR>(commandId), u"")) {
    if (commandId) freeCommandId(display, commandId);
    hvlFree(item);
    Win32Error_SetError(&error, HVL_ERROR_FAILED, u"Unable to create new menu item");
    HVL_REPORT(env, nativeName, error);
    return nullptr;
  }
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_DATA;
  info.dwItemData = static_cast<ULONG_PTR>(commandId);
  // The item data holds the command id so positionOf can find the item; separators also get it by
  // position at index.
  SetMenuItemInfoW(menu->menu, static_cast<UINT>(commandId), FALSE, &info);
  if (flags & MF_SEPARATOR) SetMenuItemInfoW(menu->menu, static_cast<UINT>(index), TRUE, &info);
  item->head.display = display;
  item->head.dispose = disposeItem;
  item->menu = menu;
  item->commandId = commandId;
  item->select = selectItem;
  item->draw = noOperation;
  item->measure = noOperation;
  redrawMenuBar(menu);
  return item;
}

// Drops the item's accelerators, unlinks its submenu, removes it from the system menu and frees
// its id even when removal fails; with no env parameter, errors are reported only if the display's
// callback lookup yields an environment.
void disposeItem(void* record) {
  auto* item = static_cast<MenuItem*>(record);
  ErrorState error{};
  if (Shell* shell = acceleratorShell(item)) removeAccelerators(shell, item->commandId);
  if (item->submenu && item->submenu->cascadeItem == item) item->submenu->cascadeItem = nullptr;
  int position = positionOf(item);
  if (position < 0) {
    Win32Error_SetError(&error, HVL_ERROR_FAILED, u"Unable to find menu item");
  } else if (!RemoveMenu(item->menu->menu, static_cast<UINT>(position), MF_BYPOSITION)) {
    // The submenu is a menu record of its own and is disposed with it.
    Win32Error_SetError(&error, HVL_ERROR_FAILED, u"Unable to delete menu item");
  }
  // After this a command with the old id finds an empty slot and is no longer dispatched.
  freeCommandId(item->head.display, item->commandId);
  redrawMenuBar(item->menu);
  if (error.code) {
    JNIEnv* env = nullptr;
    CallbackLookup* lookup = item->head.display ? item->head.display->callbackLookup : nullptr;
    BOOL attached = FALSE;
    if (lookup && lookup->vm && getEnv(lookup, &env, &attached) == 0 && env) HVL_ErrorHandler(env, "Widget_Dispose", &error);
  }
}

// Wraps an existing system menu; the record takes the handle, and disposeMenu destroys it.
Menu* newMenu(Display* display, Control* parent, HMENU system) {
  auto* menu = static_cast<Menu*>(hvlAllocate(sizeof(Menu)));
  if (!menu) return nullptr;
  menu->head.display = display;
  menu->head.dispose = disposeMenu;
  menu->parent = parent;
  menu->menu = system;
  return menu;
}

// Passed by address to the UI thread; for a bar, parent is the shell's control and is cast back to
// Shell there.
struct MenuCreationBlock {
  Control* parent;
  ErrorState* error;
};

// Makes a command bar in the shell's window and puts an empty menu strip in it, then wraps the
// strip in a record that keeps the bar; each failure undoes what was made and returns null with
// error set.
Menu* createMenuBar(Shell* shell, ErrorState* error) {
  Control& control = shell->scrollable.control;
  Display* display = control.head.display;
  HWND bar = CommandBar_Create(display->moduleInstance, control.window, 1);
  if (!bar) {
    Win32Error_SetError(error, static_cast<jint>(GetLastError()), u"Unable to create menu bar!");
    return nullptr;
  }
  // Stays hidden until Shell_SetMenuBar places and shows it.
  CommandBar_Show(bar, FALSE);
  HMENU strip = CreateMenu();
  if (!strip || !CommandBar_InsertMenubarEx(bar, nullptr, reinterpret_cast<LPWSTR>(strip), 0)) {
    Win32Error_SetError(error, static_cast<jint>(GetLastError()), u"Unable to create menu bar!");
    if (strip) DestroyMenu(strip);
    DestroyWindow(bar);
    return nullptr;
  }
  Menu* menu = newMenu(display, &control, strip);
  if (!menu) {
    Win32Error_SetError(error, HVL_ERROR_NO_MEMORY, u"Unable to create menu bar!");
    DestroyMenu(strip);
    DestroyWindow(bar);
    return nullptr;
  }
  menu->commandBar = bar;
  return menu;
}

Menu* createPopupMenu(Control* parent, ErrorState* error) {
  HMENU system = CreatePopupMenu();
  if (!system) {
    Win32Error_SetError(error, static_cast<jint>(GetLastError()), u"Unable to create popup menu handle!");
    return nullptr;
  }
  Menu* menu = newMenu(Control_GetDisplay(parent), parent, system);
  if (!menu) {
    DestroyMenu(system);
    Win32Error_SetError(error, HVL_ERROR_NO_MEMORY, u"Unable to create popup menu handle!");
  }
  return menu;
}

// Scrolls the shell's children (the bar itself excepted) by dy.
void shiftChildren(HWND shell, HWND bar, int dy) {
  // Positions are read in screen coordinates and mapped to the shell's client area; dy 26 moves a
  // child at top 0 to 26.
  for (HWND child = GetWindow(shell, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (child == bar) continue;
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, shell, reinterpret_cast<POINT*>(&r), 2);
    SetWindowPos(child, nullptr, r.left, r.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

}  // namespace

// Dispatches a command id from a menu or an accelerator to its item; ids outside the table or in a
// freed slot give false.
bool hvlSelectMenuCommand(Display* display, int commandId) {
  if (!display) return false;
  int slot = commandId - HVL_FIRST_COMMAND_ID;
  if (slot < 0 || slot >= display->commandItemCapacity) return false;
  MenuItem* item = display->commandItems[slot];
  if (!item) return false;  // the item is gone
  // Items choose their select operation; the common one is called directly.
  if (item->select == selectItem) {
    selectItem(item);
  } else if (item->select) {
    item->select(item);
  }
  return true;
}

jint hvlMenuBarHeight(Shell* shell) {
  // A shell without a bar, or whose menu has no command bar, has height 0.
  if (!shell->menuBar || !shell->menuBar->commandBar) return 0;
  return CommandBar_Height(shell->menuBar->commandBar);
}

// Runs on the UI thread; the message picks bar or popup, and the new record pointer, or null, goes
// back as the result.
LRESULT hvlCreateMenuOnUiThread(UINT message, WPARAM, LPARAM lParam) {
  auto* block = reinterpret_cast<MenuCreationBlock*>(lParam);
  if (message == WMX_CREATE_MENU_BAR)
    return reinterpret_cast<LRESULT>(createMenuBar(reinterpret_cast<Shell*>(block->parent), block->error));
  return reinterpret_cast<LRESULT>(createPopupMenu(block->parent, block->error));
}

// ---- Accelerators ------------------------------------------------------------------------------

// Accelerator translation of a message taken by the event loop; true when it was handled.
bool hvlTranslateShellAccelerator(MSG& message) {
  // Only keyboard messages can match an accelerator.
  if (message.message < WM_KEYFIRST || message.message > WM_KEYLAST) return false;
  Shell* shell = hvlShellOfWindow(message.hwnd);
  if (!shell) return false;
  // The table is built lazily from the entries, since additions and removals only forget it.
  if (!shell->acceleratorTable) {
    if (shell->acceleratorCount <= 0 || !shell->accelerators) return false;
    auto* entries = static_cast<ACCEL*>(std::calloc(shell->acceleratorCount, sizeof(ACCEL)));
    if (!entries) return false;
    for (int i = 0; i < shell->acceleratorCount; ++i) {
      entries[i].fVirt = shell->accelerators[i].flags;
      entries[i].key = shell->accelerators[i].key;
      entries[i].cmd = shell->accelerators[i].commandId;
    }
    shell->acceleratorTable = CreateAcceleratorTableW(entries, shell->acceleratorCount);
    std::free(entries);
    if (!shell->acceleratorTable) return false;
  }
  bool keyDown = message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN;
  // Shift is tracked per shell from its own key messages, so a press sets the flag and a release
  // clears it.
  if (message.wParam == VK_SHIFT) shell->shiftDown = keyDown ? 1 : 0;
  // Control+Shift+key is matched by hand against entries with FSHIFT; the first entry with that
  // key wins and is sent as WM_COMMAND with high word 1 and the command id in the low word.
  if (keyDown && GetKeyState(VK_CONTROL) < 0 && shell->shiftDown && message.wParam != VK_SHIFT &&
      message.wParam != VK_CONTROL) {
    for (int i = 0; i < shell->acceleratorCount; ++i) {
      const AcceleratorEntry& entry = shell->accelerators[i];
      if (entry.key == message.wParam && (entry.flags & FSHIFT)) {
        SendMessageW(message.hwnd, WM_COMMAND, 0x10000 | entry.commandId, 0);
        return true;
      }
    }
  }
  Control& control = shell->scrollable.control;
  // Other keys go to the system translation against the shell's own window.
  return TranslateAcceleratorW(control.window, shell->acceleratorTable, &message) != 0;
}

// ---- Natives ----------------------------------------------------------------------------------------

#define ESWT_NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_com_zel_hvl_eswt_OS_##name

// The bar is made on the UI thread through the display's message window; the error filled there is
// reported here, and a failed creation returns the handle of a null record.
ESWT_NATIVE(jint, MenuBar_1New)(JNIEnv* env, jclass, jint shellHandle) {
  ErrorState error{};
  auto* shell = hvlRecord<Shell>(shellHandle);
  Display* display = shell->scrollable.control.head.display;
  MenuCreationBlock block{&shell->scrollable.control, &error};
  auto* menu = reinterpret_cast<Menu*>(
      SendMessageW(display->messageWindow, WMX_CREATE_MENU_BAR, 0, reinterpret_cast<LPARAM>(&block)));
  HVL_REPORT(env, "MenuBar_New", error);
  return hvlHandle(menu);
}

ESWT_NATIVE(jint, PopupMenu_1New)(JNIEnv* env, jclass, jint controlHandle) {
  ErrorState error{};
  Control* control = hvlRecord<Control>(controlHandle);
  Display* display = Control_GetDisplay(control);
  MenuCreationBlock block{control, &error};
  auto* menu = reinterpret_cast<Menu*>(
      SendMessageW(display->messageWindow, WMX_CREATE_POPUP_MENU, 0, reinterpret_cast<LPARAM>(&block)));
  HVL_REPORT(env, "PopupMenu_New", error);
  return hvlHandle(menu);
}

// Unlike bar and popup menus, drop-down menus are made on the calling thread.
ESWT_NATIVE(jint, DropDownMenu_1New)(JNIEnv* env, jclass, jint ownerHandle, jint) {
  ErrorState error{};
  Control* owner = hvlRecord<Control>(ownerHandle);
  HMENU system = CreatePopupMenu();
  Menu* menu = nullptr;
  if (!system) {
    Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to create drop down menu handle!");
  } else if (!(menu = newMenu(Control_GetDisplay(owner), owner, system))) {
    DestroyMenu(system);
    Win32Error_SetError(&error, HVL_ERROR_NO_MEMORY, u"Unable to create drop down menu handle!");
  }
  HVL_REPORT(env, "DropDownMenu_New", error);
  return hvlHandle(menu);
}

ESWT_NATIVE(void, PopupMenu_1Show)(JNIEnv*, jclass, jint menuHandle, jint x, jint y) {
  Menu* menu = menuRecord(menuHandle);
  POINT at{x, y};
  // x and y are relative to the parent control and become screen coordinates; the parent window
  // shows the menu when it gets the message.
  ClientToScreen(menu->parent->window, &at);
  SendMessageW(menu->parent->window, WMX_SHOW_POPUP_MENU, reinterpret_cast<WPARAM>(menu->menu),
               reinterpret_cast<LPARAM>(&at));
}

// Fonts of menus and items are the system's on this device.
ESWT_NATIVE(void, Menu_1SetFont)(JNIEnv*, jclass, jint, jint) {}
ESWT_NATIVE(void, LabeledMenuItem_1SetFont)(JNIEnv*, jclass, jint, jint) {}

// Hides the old bar and moves the children up by its height, then sizes the new bar to the client
// width at the top, moves the children down by its height and shows it; with an old bar of 26 and
// a new one of 30, children move up 26 and then down 30.
ESWT_NATIVE(void, Shell_1SetMenuBar)(JNIEnv*, jclass, jint shellHandle, jint barHandle) {
  auto* shell = hvlRecord<Shell>(shellHandle);
  Menu* bar = menuRecord(barHandle);
  HWND window = shell->scrollable.control.window;
  if (shell->menuBar && shell->menuBar->commandBar) {
    HWND old = shell->menuBar->commandBar;
    ShowWindow(old, SW_HIDE);
    shiftChildren(window, old, -CommandBar_Height(old));
  }
  shell->menuBar = bar;
  if (bar && bar->commandBar) {
    RECT client;
    GetClientRect(window, &client);
    int height = CommandBar_Height(bar->commandBar);
    SetWindowPos(bar->commandBar, HWND_TOP, 0, 0, client.right, height, SWP_NOACTIVATE);
    shiftChildren(window, bar->commandBar, height);
    // Placed again after the children moved so the bar stays on top, keeping its size.
    SetWindowPos(bar->commandBar, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    ShowWindow(bar->commandBar, SW_SHOW);
  }
  // Only a top-level shell changes its frame: a bar removes the caption and gets the adornments,
  // and without a bar the caption returns only when the shell's style has bit 0x20.
  if (!GetParent(window)) {
    LONG style = GetWindowLongW(window, GWL_STYLE);
    if (bar && bar->commandBar) {
      CommandBar_AddAdornments(bar->commandBar, 0, 0);
      style &= ~static_cast<LONG>(WS_CAPTION);
    } else if (shell->scrollable.control.head.style & 0x20) {
      style |= static_cast<LONG>(WS_CAPTION);
    }
    SetWindowLongW(window, GWL_STYLE, style);
    // SWP_FRAMECHANGED makes the new style take effect.
    SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }
}

ESWT_NATIVE(jint, PushMenuItem_1New)(JNIEnv* env, jclass, jint menu, jint index) {
  return hvlHandle(newItem(env, "PushMenuItem_New", menu, index, MF_STRING));
}

ESWT_NATIVE(jint, SeparatorItem_1New)(JNIEnv* env, jclass, jint menu, jint index) {
  return hvlHandle(newItem(env, "SeparatorItem_New", menu, index, MF_SEPARATOR));
}

// Starts as a plain string item; CascadeMenuItem_SetMenu later puts its submenu in.
ESWT_NATIVE(jint, CascadeMenuItem_1New)(JNIEnv* env, jclass, jint menu, jint index) {
  return hvlHandle(newItem(env, "CascadeMenuItem_New", menu, index, MF_STRING));
}

ESWT_NATIVE(jint, StateMenuItem_1New)(JNIEnv* env, jclass, jint menu, jint index, jint style) {
  MenuItem* item = newItem(env, "StateMenuItem_New", menu, index, MF_STRING);
  // The Java style is kept and the state bit added, so choosing the item turns its check over.
  if (item) item->head.style = static_cast<uint32_t>(style) | styleStateItem;
  return hvlHandle(item);
}

ESWT_NATIVE(void, StateMenuItem_1SetSelection)(JNIEnv* env, jclass, jint handle, jboolean selected) {
  ErrorState error{};
  setChecked(itemRecord(handle), selected != JNI_FALSE, &error);
  HVL_REPORT(env, "StateMenuItem_SetSelection", error);
}

ESWT_NATIVE(void, AbstractMenuItem_1SetEnabled)(JNIEnv* env, jclass, jint handle, jboolean enabled) {
  ErrorState error{};
  MenuItem* item = itemRecord(handle);
  // Enabled by position, since a cascade item can't be reached by its command id once it carries a
  // submenu.
  int position = positionOf(item);
  if (position < 0) {
    Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to find the item");
  } else if (EnableMenuItem(item->menu->menu, static_cast<UINT>(position),
                            MF_BYPOSITION | (enabled ? MF_ENABLED : MF_GRAYED)) == 0xFFFFFFFFu) {
    Win32Error_SetError(&error, HVL_ERROR_FAILED, u"The menu item does not exist");
  } else {
    redrawMenuBar(item->menu);
  }
  HVL_REPORT(env, "AbstractMenuItem_SetEnabled", error);
}

ESWT_NATIVE(void, LabeledMenuItem_1SetText)(JNIEnv* env, jclass, jint handle, jstring text, jstring accelerator) {
  ErrorState error{};
  MenuItem* item = itemRecord(handle);
  int position = positionOf(item);
  if (position < 0) {
    Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to find the item");
    HVL_REPORT(env, "LabeledMenuItem_SetText", error);
    return;
  }
  JavaText label{}, shortcut{};
  hvlJavaTextOpen(label, env, text);
  hvlJavaTextOpen(shortcut, env, accelerator);
  if (!label.failed && !shortcut.failed) {
    // Label, tab, then shortcut, so "Open" and "Ctrl+O" give "Open\tCtrl+O"; an empty shortcut
    // adds nothing.
    std::u16string full = label.text ? label.text : u"";
    if (shortcut.text && *shortcut.text) {
      full += u'\t';
      full += shortcut.text;
    }
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_TYPE;
    info.fType = MFT_STRING;
    info.dwTypeData = full.data();
    if (!SetMenuItemInfoW(item->menu->menu, static_cast<UINT>(position), TRUE, &info)) {
      Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to update the menu item's label");
    } else {
      redrawMenuBar(item->menu);
    }
  }
  hvlJavaTextClose(shortcut);
  // Closed in the reverse order of opening.
  hvlJavaTextClose(label);
  HVL_REPORT(env, "LabeledMenuItem_SetText", error);
}

// Inserts a new entry at the item's position with its old text and the submenu, or its command id
// when the submenu is null, then removes the old entry now at position + 1; records are relinked
// only after the removal succeeds.
ESWT_NATIVE(void, CascadeMenuItem_1SetMenu)(JNIEnv* env, jclass, jint handle, jint menuHandle) {
  ErrorState error{};
  MenuItem* item = itemRecord(handle);
  Menu* submenu = menuRecord(menuHandle);
  HMENU menu = item->menu->menu;
  int position = positionOf(item);
  WCHAR text[129] = {};
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_TYPE;
  info.dwTypeData = text;
  // Text is read up to 128 units plus its terminator.
  info.cch = 129;
  if (position < 0) {
    Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to find the item");
  } else if (!GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info)) {
    Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to get the menu item text");
  } else if (!InsertMenuW(menu, static_cast<UINT>(position), MF_BYPOSITION | (submenu ? MF_POPUP : MF_STRING),
                          submenu ? reinterpret_cast<UINT_PTR>(submenu->menu) : static_cast<UINT_PTR>(item->commandId),
                          text)) {
    Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to insert new cascade menu item");
  } else {
    MENUITEMINFOW data{};
    data.cbSize = sizeof data;
    data.fMask = MIIM_DATA;
    data.dwItemData = static_cast<ULONG_PTR>(item->commandId);
    // The item data moves to the new entry so positionOf still finds the item.
    SetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &data);
    // RemoveMenu keeps the previous submenu: it is a menu record of its own.
    if (!RemoveMenu(menu, static_cast<UINT>(position + 1), MF_BYPOSITION)) {
      Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to delete old menu item");
    } else {
      if (item->submenu) item->submenu->cascadeItem = nullptr;
      if (submenu) submenu->cascadeItem = item;
      item->submenu = submenu;
      redrawMenuBar(item->menu);
    }
  }
  HVL_REPORT(env, "CascadeMenuItem_SetMenu", error);
}

ESWT_NATIVE(void, LabeledMenuItem_1SetAccelerator)(JNIEnv* env, jclass, jint handle, jint accelerator) {
  ErrorState error{};
  MenuItem* item = itemRecord(handle);
  Shell* shell = acceleratorShell(item);
  // The call does nothing for items of menus that keep no accelerators.
  if (!shell) return;
  // 0 removes the item's accelerators.
  if (accelerator == 0) {
    removeAccelerators(shell, item->commandId);
    return;
  }
  // Bit 0x10000 gives Alt, 0x40000 Control and 0x20000 Shift; the low 16 bits are the key code,
  // mapped to a virtual key or, when unmapped, with lower-case letters raised, so 'o' becomes 'O'.
  BYTE flags = FVIRTKEY;
  if (accelerator & 0x10000) flags |= FALT;
  if (accelerator & 0x40000) flags |= FCONTROL;
  if (accelerator & 0x20000) flags |= FSHIFT;
  int code = accelerator & 0xFFFF;
  int key = hvlVirtualKeyOfCode(code);
  if (!key) key = (code >= 'a' && code <= 'z') ? code - 'a' + 'A' : code;
  // An existing entry for the item is updated in place, so this native keeps at most one entry per
  // item.
  for (int i = 0; i < shell->acceleratorCount; ++i) {
    if (shell->accelerators[i].commandId == item->commandId) {
      shell->accelerators[i].flags = flags;
      shell->accelerators[i].key = static_cast<WORD>(key);
      forgetAcceleratorTable(shell);
      return;
    }
  }
  // The first list holds 10 entries, and a full list grows by 5, from 10 to 15, with its entries
  // copied over.
  if (!shell->accelerators) {
    shell->accelerators = static_cast<AcceleratorEntry*>(hvlAllocate(sizeof(AcceleratorEntry) * 10));
    if (!shell->accelerators) {
      Win32Error_SetError(&error, HVL_ERROR_NO_MEMORY, u"Not enough space to create accelerator table");
      HVL_REPORT(env, "LabeledMenuItem_SetAccelerator", error);
      return;
    }
    shell->acceleratorCapacity = 10;
  } else if (shell->acceleratorCount == shell->acceleratorCapacity) {
    int capacity = shell->acceleratorCapacity + 5;
    auto* grown = static_cast<AcceleratorEntry*>(hvlAllocate(sizeof(AcceleratorEntry) * capacity));
    if (!grown) {
      Win32Error_SetError(&error, HVL_ERROR_NO_MEMORY, u"Not enough space to grow accelerator table");
      HVL_REPORT(env, "LabeledMenuItem_SetAccelerator", error);
      return;
    }
    std::memcpy(grown, shell->accelerators, sizeof(AcceleratorEntry) * shell->acceleratorCount);
    hvlFree(shell->accelerators);
    shell->accelerators = grown;
    shell->acceleratorCapacity = capacity;
  }
  shell->accelerators[shell->acceleratorCount++] =
      AcceleratorEntry{flags, static_cast<WORD>(key), static_cast<WORD>(item->commandId)};
  // The next key message builds the table again with the new entry.
  forgetAcceleratorTable(shell);
}

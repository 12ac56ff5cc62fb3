// Menus of the device: menu handles holding items (strings, separators, submenus) with ids,
// item data and check and grey states. Menus need no window; they are shared by every thread
// of the process under their own lock.
#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "controls/controls.h"
#include "winuser.h"

namespace {

struct Item {
  UINT type;   // MFT_STRING or MFT_SEPARATOR
  UINT state;  // MF_GRAYED, MF_DISABLED, MF_CHECKED
  UINT id;
  HMENU submenu;
  ULONG_PTR data;
  std::u16string text;
};

struct MenuData {
  bool popup;
  std::vector<Item> items;
};

std::recursive_mutex menuLock;
std::map<HMENU, MenuData>& menus() {
  static std::map<HMENU, MenuData> table;
  return table;
}
uintptr_t nextMenu = 0x4D000;

MenuData* menuData(HMENU menu) {
  auto it = menus().find(menu);
  return it == menus().end() ? nullptr : &it->second;
}

// The menu and position of an item by position or by command id (depth first through
// submenus); false when there is none.
bool locate(HMENU menu, UINT item, UINT flags, HMENU& owner, size_t& position) {
  // A handle not in the table fails both lookups, including a submenu handle reached while
  // recursing.
  MenuData* data = menuData(menu);
  if (!data) return false;
  // By position only the top level of `menu` is indexed; by command the search can end in a
  // submenu, so `owner` may differ from `menu`.
  if (flags & MF_BYPOSITION) {
    if (item >= data->items.size()) return false;
    owner = menu;
    position = item;
    return true;
  }
  for (size_t i = 0; i < data->items.size(); ++i) {
    const Item& it = data->items[i];
    // Items that carry a submenu are never matched by id, only searched into, and separators never
    // match. So a command id that sits in two menus resolves to the first one in depth-first
    // order.
    if (!it.submenu && it.id == item && it.type != MFT_SEPARATOR) {
      owner = menu;
      position = i;
      return true;
    }
    if (it.submenu && locate(it.submenu, item, flags, owner, position)) return true;
  }
  return false;
}

// Each call takes the next free handle value, four above the previous one, and enters an empty
// item list for it. The lock makes the counter step and the table insert one unit for concurrent
// callers.
HMENU makeMenu(bool popup) {
  std::lock_guard<std::recursive_mutex> guard(menuLock);
  auto handle = reinterpret_cast<HMENU>(nextMenu);
  nextMenu += 4;
  menus()[handle] = MenuData{popup, {}};
  return handle;
}

// On failure `item` is already partly overwritten (type and state), which is why ModifyMenuW fills
// a copy rather than the stored item. Only the grey, disabled and check bits of `flags` survive
// into the state.
bool fillItem(Item& item, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR text) {
  item.type = (flags & MF_SEPARATOR) ? MFT_SEPARATOR : MFT_STRING;
  item.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
  if (flags & MF_POPUP) {
    auto submenu = reinterpret_cast<HMENU>(idOrSubmenu);
    // MF_POPUP requires `idOrSubmenu` to be a live menu handle; the handle value, cut to a UINT,
    // also becomes the id.
    if (!menuData(submenu)) return false;
    item.submenu = submenu;
    item.id = static_cast<UINT>(idOrSubmenu);
  } else {
    item.submenu = nullptr;
    item.id = static_cast<UINT>(idOrSubmenu);
  }
  // A separator keeps no text even when some is passed, so its text length reads back as 0.
  item.text = (text && item.type == MFT_STRING) ? std::u16string(text) : std::u16string();
  return true;
}

void destroyMenuTree(HMENU menu) {
  MenuData* data = menuData(menu);
  if (!data) return;
  // The submenu handles are copied out first because erasing `menu` frees `data` and the items it
  // points to.
  std::vector<HMENU> submenus;
  for (const Item& item : data->items)
    if (item.submenu) submenus.push_back(item.submenu);
  menus().erase(menu);
  // Submenus are destroyed after their parent is gone; a submenu handle that is already unknown
  // just returns at the check above.
  for (HMENU submenu : submenus) destroyMenuTree(submenu);
}

}  // namespace

HMENU CreateMenu() { return makeMenu(false); }
HMENU CreatePopupMenu() { return makeMenu(true); }

BOOL DestroyMenu(HMENU menu) {
  std::lock_guard<std::recursive_mutex> guard(menuLock);
  if (!menuData(menu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  destroyMenuTree(menu);
  return TRUE;
}

BOOL IsMenu(HMENU menu) {
  std::lock_guard<std::recursive_mutex> guard(menuLock);
  return menuData(menu) ? TRUE : FALSE;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::recursive_mutex> guard(menuLock);
  MenuData* data = menuData(menu);
  if (!data) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return -1;
  }
  // The count covers only this menu's own items, not those of its submenus.
  return static_cast<int>(data->items.size());
}

BOOL InsertMenuW(HMENU menu, UINT item, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR text) {
  std::lock_guard<std::recursive_mutex> guard(menuLock);
  MenuData* data = menuData(menu);
  if (!data) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  HMENU owner = menu;
  size_t position = data->items.size();
  // The all-ones item value is the append request from AppendMenuW. When lookup succeeds, the new
  // item goes before the found one, inside whichever menu (possibly a submenu) holds it.
  if (item != 0xFFFFFFFFu && !locate(menu, item, flags, owner, position)) {
    // By position past the end appends; an unknown command id appends as well.
    owner = menu;
    position = data->items.size();
  }
  Item made{};
  // The item is filled before anything is inserted, so a bad submenu handle leaves every menu
  // unchanged.
  if (!fillItem(made, flags, idOrSubmenu, text)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  // Looked up again because `owner` may be a submenu rather than `menu`.
  MenuData* target = menuData(owner);
  target->items.insert(target->items.begin() + static_cast<std::ptrdiff_t>(position), made);
  return TRUE;
}

// locate(), setting the error when the menu or the item is not there.
static bool locateOrFail(HMENU menu, UINT item, UINT flags, HMENU& owner, size_t& position) {
  if (locate(menu, item, flags, owner, position)) return true;
  // The error tells a missing menu apart from a menu that lacks the item.
  SetLastError(menuData(menu) ? ERROR_MENU_ITEM_NOT_FOUND : ERROR_INVALID_MENU_HANDLE);
  return false;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR text) {
  // The position given is past any real end, so InsertMenuW appends whatever `flags` the caller
  // passes.
  return InsertMenuW(menu, 0xFFFFFFFFu, flags | MF_BYPOSITION, idOrSubmenu, text);
}

BOOL ModifyMenuW(HMENU menu, UINT item, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR text) {
  std::lock_guard<std::recursive_mutex> guard(menuLock);
  HMENU owner = nullptr;
  size_t position = 0;
  if (!locateOrFail(menu, item, flags, owner, position)) return FALSE;
  Item& target = menuData(owner)->items[position];
  // The edit is built on a copy so that a failing fillItem leaves the stored item intact.
  Item changed = target;
  if (!fillItem(changed, flags, idOrSubmenu, text)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  // Replacing an item's submenu with a different one (or with none) destroys the old submenu tree.
  // Passing the same submenu again keeps it.
  if (target.submenu && target.submenu != changed.submenu) destroyMenuTree(target.submenu);
  // The item data set through SetMenuItemInfoW survives any modify call.
  changed.data = target.data;
  target = changed;
  return TRUE;
}

static BOOL takeOut(HMENU menu, UINT item, UINT flags, bool destroySubmenu) {
  std::lock_guard<std::recursive_mutex> guard(menuLock);
  HMENU owner = nullptr;
  size_t position = 0;
  if (!locateOrFail(menu, item, flags, owner, position)) return FALSE;
  MenuData* data = menuData(owner);
  // The submenu handle is read before the erase invalidates the item reference.
  HMENU submenu = data->items[position].submenu;
  data->items.erase(data->items.begin() + static_cast<std::ptrdiff_t>(position));
  // DeleteMenu frees the submenu tree with the item. RemoveMenu only detaches it, so that handle
  // stays valid for the caller to reuse or destroy.
  if (destroySubmenu && submenu) destroyMenuTree(submenu);
  return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT item, UINT flags) { return takeOut(menu, item, flags, true); }
BOOL RemoveMenu(HMENU menu, UINT item, UINT flags) { return takeOut(menu, item, flags, false); }

namespace {

// Replaces the `bits` of an item's state with those of `flags`; answers the old ones, or
// 0xFFFFFFFF when there is no such item.
UINT swapStateBits(HMENU menu, UINT item, UINT flags, UINT bits) {
  std::lock_guard<std::recursive_mutex> guard(menuLock);
  HMENU owner = nullptr;
  size_t position = 0;
  // Unlike the calls above, a missing item here sets no error. `flags` doubles as the lookup
  // selector, so MF_BYPOSITION in it picks by position.
  if (!locate(menu, item, flags, owner, position)) return 0xFFFFFFFFu;
  Item& target = menuData(owner)->items[position];
  // Example: state MF_CHECKED|MF_GRAYED with bits MF_CHECKED and flags 0 returns MF_CHECKED and
  // leaves MF_GRAYED alone.
  UINT previous = target.state & bits;
  target.state = (target.state & ~bits) | (flags & bits);
  return previous;
}

// The item an item-information call names, or null with the error set (under the lock).
Item* infoItem(HMENU menu, UINT item, BOOL byPosition, const void* info) {
  // Callers must already hold menuLock, because the returned pointer is only valid while the table
  // is not changed.
  HMENU owner = nullptr;
  size_t position = 0;
  if (!info || !locate(menu, item, byPosition ? MF_BYPOSITION : MF_BYCOMMAND, owner, position)) {
    // A null `info` takes precedence over a bad handle, which takes precedence over a missing
    // item.
    SetLastError(!info ? ERROR_INVALID_PARAMETER : menuData(menu) ? ERROR_MENU_ITEM_NOT_FOUND : ERROR_INVALID_MENU_HANDLE);
    return nullptr;
  }
  return &menuData(owner)->items[position];
}

}  // namespace

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) { return swapStateBits(menu, item, check, MF_CHECKED); }

UINT EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  return swapStateBits(menu, item, enable, MF_GRAYED | MF_DISABLED);
}

BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info) {
  std::lock_guard<std::recursive_mutex> guard(menuLock);
  Item* found = infoItem(menu, item, byPosition, info);
  if (!found) return FALSE;
  const Item& source = *found;
  if (info->fMask & MIIM_STATE) info->fState = source.state;
  if (info->fMask & MIIM_ID) info->wID = source.id;
  if (info->fMask & MIIM_SUBMENU) info->hSubMenu = source.submenu;
  if (info->fMask & MIIM_DATA) info->dwItemData = source.data;
  if (info->fMask & MIIM_TYPE) {
    info->fType = source.type;
    if (source.type == MFT_STRING && info->dwTypeData && info->cch > 0) {
      // The copy is cut to leave room for the terminator, and cch then reports the copied length.
      // Example: text "Open" with cch 3 copies "Op" and sets cch to 2.
      size_t n = std::min<size_t>(source.text.size(), info->cch - 1);
      source.text.copy(info->dwTypeData, n);
      info->dwTypeData[n] = 0;
      info->cch = static_cast<UINT>(n);
    } else {
      // With no buffer, a zero cch or a separator, cch reports the full stored text length
      // instead.
      info->cch = static_cast<UINT>(source.text.size());
    }
  }
  return TRUE;
}

BOOL SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info) {
  std::lock_guard<std::recursive_mutex> guard(menuLock);
  Item* found = infoItem(menu, item, byPosition, info);
  if (!found) return FALSE;
  Item& target = *found;
  // Only the grey, disabled and check bits are stored, as with the menu flags.
  if (info->fMask & MIIM_STATE) target.state = info->fState & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
  if (info->fMask & MIIM_ID) target.id = info->wID;
  if (info->fMask & MIIM_DATA) target.data = info->dwItemData;
  if (info->fMask & MIIM_TYPE) {
    // Every fType bit other than the separator bit is dropped; a non-separator item takes its text
    // from dwTypeData, or an empty one when that is null.
    target.type = info->fType & MFT_SEPARATOR;
    target.text = (target.type == MFT_STRING && info->dwTypeData) ? std::u16string(info->dwTypeData) : std::u16string();
  }
  return TRUE;
}

// ---- The popup menu window and its modal loop ------------------------------------------------------

#include "wingdi.h"

namespace {

// Layout in pixels: rows are 20 tall, separators 7, and the padding sets text insets and the extra
// width.
const int rowHeight = 20;
const int separatorHeight = 7;
const int popupPadding = 8;

struct Popup {
  HMENU menu;
  HWND owner;
  // Indexes the same list as the menu's items, since rows() yields one row per item in order.
  int marked;      // position under the pointer or chosen by keys, -1 none
  // Set by the window procedure or by choosing a row; the modal loop in TrackPopupMenuEx stops on
  // it.
  bool done;
  // 0 means nothing was chosen.
  UINT chosen;
};

struct Row {
  std::u16string label;
  std::u16string shortcut;
  UINT id;
  UINT state;
  HMENU submenu;
  bool separator;
  RECT rect;
};

// Rows stack downward from y=2, and each takes the full popup width. Text is split at the first
// tab into label and shortcut, and the width is the widest label plus the widest shortcut plus 40,
// at least 60. Example: widths of 50 and 30 give 120. An unknown menu gives no rows and width 60.
std::vector<Row> rows(HMENU menu, HDC dc, int& width) {
  std::vector<Row> out;
  // The lock is recursive, so callers that already hold it can call this.
  std::lock_guard<std::recursive_mutex> guard(menuLock);
  MenuData* data = menuData(menu);
  width = 60;
  if (!data) return out;
  int y = 2;
  int labelWidth = 0, shortcutWidth = 0;
  for (const Item& item : data->items) {
    Row row{};
    row.id = item.id;
    row.state = item.state;
    row.submenu = item.submenu;
    row.separator = item.type == MFT_SEPARATOR;
    auto tab = item.text.find(u'\t');
    row.label = item.text.substr(0, tab);
    if (tab != std::u16string::npos) row.shortcut = item.text.substr(tab + 1);
    int h = row.separator ? separatorHeight : rowHeight;
    row.rect = RECT{0, y, 0, y + h};
    y += h;
    RECT m{0, 0, 0, 0};
    DrawTextW(dc, row.label.c_str(), static_cast<int>(row.label.size()), &m, DT_CALCRECT | DT_SINGLELINE);
    labelWidth = std::max<int>(labelWidth, m.right);
    m = RECT{0, 0, 0, 0};
    DrawTextW(dc, row.shortcut.c_str(), static_cast<int>(row.shortcut.size()), &m, DT_CALCRECT | DT_SINGLELINE);
    shortcutWidth = std::max<int>(shortcutWidth, m.right);
    out.push_back(row);
  }
  width = std::max(width, labelWidth + shortcutWidth + 5 * popupPadding);
  for (Row& row : out) row.rect.right = width;
  return out;
}

// Where a pointer message points, and whether that is inside the window's client area.
bool pointerInside(HWND window, LPARAM lParam, POINT& at) {
  RECT client;
  GetClientRect(window, &client);
  at = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  return PtInRect(&client, at) != 0;
}

// The pointer refers to the Popup on TrackPopupMenuEx's stack; it is null before that call sets it
// and after it clears it.
Popup* popupOf(HWND window) { return reinterpret_cast<Popup*>(GetWindowLongPtrW(window, GWL_USERDATA)); }

// The rows of the menu a popup window shows, measured in its DC.
std::vector<Row> rowsOfPopup(HWND window) {
  // The rows are measured again on every call, so they follow any menu changes made while the
  // popup is open.
  HDC dc = GetDC(window);
  int width = 0;
  std::vector<Row> all = rows(popupOf(window)->menu, dc, width);
  ReleaseDC(window, dc);
  return all;
}

int rowAt(HWND window, int y) {
  std::vector<Row> all = rowsOfPopup(window);
  for (size_t i = 0; i < all.size(); ++i)
    if (y >= all[i].rect.top && y < all[i].rect.bottom) return static_cast<int>(i);
  return -1;
}

void choosePopupRow(HWND window, int position) {
  Popup* p = popupOf(window);
  std::vector<Row> all = rowsOfPopup(window);
  // Covers -1, when nothing is marked yet and Return is pressed.
  if (position < 0 || position >= static_cast<int>(all.size())) return;
  const Row& row = all[static_cast<size_t>(position)];
  if (row.separator || (row.state & (MF_GRAYED | MF_DISABLED))) return;
  if (row.submenu) {
    RECT r;
    GetWindowRect(window, &r);
    // A submenu opens as a nested modal popup, 4 pixels in from this popup's right edge and level
    // with the row. TPM_RETURNCMD makes it return the id rather than post WM_COMMAND.
    UINT inner = static_cast<UINT>(TrackPopupMenuEx(row.submenu, TPM_RETURNCMD, r.right - 4, r.top + row.rect.top,
                                                    p->owner, nullptr));
    // When the submenu returns no command, `chosen` and `done` are left as they were.
    if (!inner) return;
    p->chosen = inner;
  } else {
    p->chosen = row.id;
  }
  p->done = true;
}

// Asks an open popup menu to choose the item with the id in wParam (0: close without choosing).
const UINT chooseById = WM_USER + 0x7D0;
// Asks an open popup menu which menu it shows.
const UINT whichMenu = WM_USER + 0x7D1;

// Whether the menu or one of its submenus holds a command item of that id that can be chosen.
bool choosable(HMENU menu, UINT id) {
  // This goes through the public item calls, each taking the recursive lock, so it also works from
  // the window procedure. An invalid menu counts -1 and the loop does not run.
  for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_STATE | MIIM_SUBMENU | MIIM_TYPE;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
    if (info.hSubMenu) {
      if (choosable(info.hSubMenu, id)) return true;
      continue;
    }
    if (info.wID == id && !(info.fType & MFT_SEPARATOR) && !(info.fState & (MF_GRAYED | MF_DISABLED))) return true;
  }
  return false;
}

LRESULT popupProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Popup* p = popupOf(window);
  if (!p) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case chooseById: {
      auto id = static_cast<UINT>(wParam);
      // An id not present as an enabled command item anywhere in the tree is refused (0) and the
      // menu stays open; id 0 always closes it.
      if (id && !choosable(p->menu, id)) return 0;
      p->chosen = id;
      p->done = true;
      // Needed because a sender on another thread does not otherwise give this thread's loop a
      // message to return with, and the loop only checks `done` between messages.
      PostMessageW(window, WM_NULL, 0, 0);  // the menu's loop wakes and sees it done
      return 1;
    }
    case whichMenu:
      return reinterpret_cast<LRESULT>(p->menu);
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      RECT client;
      GetClientRect(window, &client);
      FillRect(dc, &client, GetSysColorBrush(COLOR_MENU));
      // With the null brush selected, Rectangle draws only the one-pixel frame over the fill just
      // made.
      HGDIOBJ previousBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
      Rectangle(dc, client.left, client.top, client.right, client.bottom);
      SelectObject(dc, previousBrush);
      SetBkMode(dc, TRANSPARENT);
      int width = 0;
      std::vector<Row> all = rows(p->menu, dc, width);
      for (size_t i = 0; i < all.size(); ++i) {
        Row& row = all[i];
        if (row.separator) {
          // A separator is a one-pixel line drawn 3 pixels below the top of its 7-pixel row.
          RECT line{4, row.rect.top + 3, width - 4, row.rect.top + 4};
          FillRect(dc, &line, GetSysColorBrush(COLOR_GRAYTEXT));
          continue;
        }
        // Grey or disabled rows are never highlighted, even when the keys land on them.
        bool marked = static_cast<int>(i) == p->marked && !(row.state & (MF_GRAYED | MF_DISABLED));
        if (marked) {
          RECT band = row.rect;
          InflateRect(&band, -2, 0);
          FillRect(dc, &band, GetSysColorBrush(COLOR_HIGHLIGHT));
        }
        int colour = (row.state & (MF_GRAYED | MF_DISABLED)) ? COLOR_GRAYTEXT
                     : marked                                 ? COLOR_HIGHLIGHTTEXT
                                                              : COLOR_MENUTEXT;
        SetTextColor(dc, GetSysColor(colour));
        RECT text = row.rect;
        text.left += 2 * popupPadding;
        text.right -= popupPadding;
        if (row.state & MF_CHECKED) {
          // The check mark is a 6×6 square in the left inset, in the same colour as the text.
          RECT mark{4, row.rect.top + 7, 10, row.rect.top + 13};
          FillRect(dc, &mark, GetSysColorBrush(colour));
        }
        DrawTextW(dc, row.label.c_str(), static_cast<int>(row.label.size()), &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        if (!row.shortcut.empty())
          DrawTextW(dc, row.shortcut.c_str(), static_cast<int>(row.shortcut.size()), &text,
                    DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
        // The arrow is right-aligned in the same rectangle as the shortcut.
        if (row.submenu) DrawTextW(dc, u">", 1, &text, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
      }
      EndPaint(window, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      // Claims the background as erased because WM_PAINT fills the whole client area itself.
      return 1;
    case WM_MOUSEMOVE: {
      int now = rowAt(window, GET_Y_LPARAM(lParam));
      POINT at;
      // With the capture held, moves outside the popup also arrive here, and they clear the mark.
      if (!pointerInside(window, lParam, at)) now = -1;
      if (now != p->marked) {
        p->marked = now;
        InvalidateRect(window, nullptr, TRUE);
      }
      return 0;
    }
    case WM_LBUTTONDOWN: {
      POINT at;
      if (!pointerInside(window, lParam, at)) {
        p->done = true;  // a tap outside dismisses the menu
        return 0;
      }
      p->marked = rowAt(window, at.y);
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    }
    case WM_LBUTTONUP: {
      POINT at;
      // Choosing happens on release, over the row under the pointer; a release outside does
      // nothing.
      if (pointerInside(window, lParam, at)) choosePopupRow(window, rowAt(window, at.y));
      return 0;
    }
    case WM_KEYDOWN: {
      int count = GetMenuItemCount(p->menu);
      if (wParam == VK_ESCAPE) {
        p->done = true;
      } else if (wParam == VK_RETURN) {
        choosePopupRow(window, p->marked);
      } else if ((wParam == VK_DOWN || wParam == VK_UP) && count > 0) {
        // Both directions wrap. With 3 items, Down from 2 goes to 0 and from -1 to 0; Up from 0 or
        // -1 goes to 2. Separators and disabled rows can be marked but not chosen.
        p->marked = wParam == VK_DOWN ? (p->marked + 1) % count : (p->marked <= 0 ? count - 1 : p->marked - 1);
        InvalidateRect(window, nullptr, TRUE);
      }
      return 0;
    }
    case WM_CAPTURECHANGED:
      // lParam names the window gaining the capture, so losing it to any other window, including a
      // nested submenu popup, ends this menu.
      if (reinterpret_cast<HWND>(lParam) != window) p->done = true;
      return 0;
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;  // the menu's owner stays active
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, TPMPARAMS*) {
  if (!IsMenu(menu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  static std::once_flag registered;
  gwes::registerOwnClassOnce(registered, u"PopupMenu", popupProc);
  // Lives on this stack frame and is reached through the window's user data, so the window must
  // not use it after this call returns.
  Popup popup{menu, owner, -1, false, 0};
  HDC screen = GetDC(nullptr);
  int width = 0;
  std::vector<Row> all = rows(menu, screen, width);
  ReleaseDC(nullptr, screen);
  // An empty menu still gets one row's height; otherwise 2 pixels are added below the last row.
  int height = all.empty() ? rowHeight : all.back().rect.bottom + 2;
  // Kept on the screen.
  int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
  // Example: on a 240-pixel-wide screen, a 120-wide menu asked at x=200 moves to x=120; a menu
  // wider than the screen goes to 0.
  if (x + width > screenWidth) x = std::max(0, screenWidth - width);
  if (y + height > screenHeight) y = std::max(0, screenHeight - height);
  HWND window = CreateWindowExW(WS_EX_TOPMOST, u"PopupMenu", nullptr, WS_POPUP, x, y, width, height, owner, nullptr,
                                nullptr, nullptr);
  if (!window) return FALSE;
  SetWindowLongPtrW(window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(&popup));
  ShowWindow(window, SW_SHOWNOACTIVATE);
  UpdateWindow(window);
  // The menu takes neither activation nor the focus from its owner: it holds the capture,
  // and the loop below hands it the keys that reach the thread meanwhile.
  SetCapture(window);
  MSG message;
  // The loop also ends when the window is destroyed from elsewhere or when nextModalMessage
  // returns false.
  while (!popup.done && IsWindow(window)) {
    if (!gwes::nextModalMessage(message)) break;
    // While the menu is up, pointer and key input belongs to it.
    if ((message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST) ||
        (message.message >= WM_MOUSEFIRST && message.message <= WM_MOUSELAST)) {
      // Key messages need only retargeting. Mouse messages (the key range lies below the mouse
      // range) carry client coordinates of their original window, so they are converted through
      // the screen into the popup's.
      if (message.hwnd != window && message.message >= WM_MOUSEFIRST) {
        POINT at{GET_X_LPARAM(message.lParam), GET_Y_LPARAM(message.lParam)};
        ClientToScreen(message.hwnd, &at);
        ScreenToClient(window, &at);
        message.lParam = MAKELPARAM(at.x, at.y);
      }
      message.hwnd = window;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Cleared before destruction so that messages during DestroyWindow fall to DefWindowProcW
  // instead of touching `popup`.
  SetWindowLongPtrW(window, GWL_USERDATA, 0);
  if (GetCapture() == window) ReleaseCapture();
  DestroyWindow(window);
  // With TPM_RETURNCMD the chosen id itself is the result (0 when none) and nothing is posted.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(popup.chosen);
  // Otherwise the id goes to the owner as a posted WM_COMMAND, only if there is an owner.
  if (popup.chosen && owner) PostMessageW(owner, WM_COMMAND, MAKEWPARAM(popup.chosen, 0), 0);
  return popup.chosen ? TRUE : FALSE;
}

// ---- Control interface ------------------------------------------------------------------------------

#include "vork/window_control.h"

extern "C" int VorkControl_ShowMenu(HWND owner, HMENU menu, int x, int y) {
  if (!IsMenu(menu) || !IsWindow(owner)) return 0;
  // The popup and its modal loop must run on the thread of `owner`; without TPM_RETURNCMD a choice
  // reaches `owner` as WM_COMMAND. The result is 1 when runOnThreadOf reports success.
  return gwes::runOnThreadOf(owner, [=] { TrackPopupMenuEx(menu, TPM_LEFTALIGN, x, y, owner, nullptr); }) ? 1 : 0;
}

extern "C" HMENU VorkControl_CurrentMenu() {
  HWND popup = FindWindowW(u"PopupMenu", nullptr);  // the last one opened lies on top
  // The popup answers whichMenu with the handle of the menu it shows.
  return popup ? reinterpret_cast<HMENU>(SendMessageW(popup, whichMenu, 0, 0)) : nullptr;
}

extern "C" int VorkControl_ChooseMenuItem(unsigned id) {
  HWND popup = FindWindowW(u"PopupMenu", nullptr);  // the last one opened lies on top
  if (!popup) return 0;
  // 1 only when the popup accepted the id; id 0 closes it without a choice.
  return SendMessageW(popup, chooseById, id, 0) ? 1 : 0;
}

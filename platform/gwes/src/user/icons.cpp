// Icons: a mask and a colour image kept as bitmaps of their own, drawn with the mask ANDed
// and the image XORed over what is there, and the few system icons, drawn once when first
// asked for.
#include <algorithm>
#include <map>
#include <mutex>

#include "user/user.h"

namespace {

struct Icon {
  int width = 0;
  int height = 0;
  HBITMAP mask = nullptr;    // monochrome; twice the height when there is no colour image
  HBITMAP colour = nullptr;  // null for a monochrome icon
  bool shared = false;       // a system icon: never destroyed
};

struct IconTable {
  std::mutex lock;
  std::map<HICON, Icon> byHandle;
  std::map<uintptr_t, HICON> system;  // by identifier, made on first use
  uintptr_t next = 0x10000;           // above every system cursor's identifier
};

// Never destroyed: threads may outlive static destruction.
IconTable& icons() {
  static auto* table = new IconTable;
  return *table;
}

bool findIcon(HICON handle, Icon& out) {
  std::lock_guard<std::mutex> guard(icons().lock);
  auto found = icons().byHandle.find(handle);
  if (found == icons().byHandle.end()) return false;
  out = found->second;
  return true;
}

// Gives the icon a handle; under the table's lock.
HICON keepIconLocked(const Icon& icon) {
  auto handle = reinterpret_cast<HICON>(icons().next);
  icons().next += 4;
  icons().byHandle[handle] = icon;
  return handle;
}

// A copy of a bitmap: monochrome stays monochrome, colour becomes 32 bits unless it is 16 or
// 24 already. Null when the bitmap is no bitmap or cannot be read (selected elsewhere).
HBITMAP copyOfBitmap(HBITMAP source) {
  BITMAP described{};
  if (!source || GetObjectW(source, sizeof described, &described) < static_cast<int>(sizeof described)) return nullptr;
  UINT bits = described.bmBitsPixel == 1 ? 1 : (described.bmBitsPixel == 16 || described.bmBitsPixel == 24) ? described.bmBitsPixel : 32;
  HBITMAP copy = CreateBitmap(described.bmWidth, described.bmHeight, 1, bits, nullptr);
  HDC from = CreateCompatibleDC(nullptr), to = CreateCompatibleDC(nullptr);
  HGDIOBJ fromOld = SelectObject(from, source);
  HGDIOBJ toOld = copy ? SelectObject(to, copy) : nullptr;
  bool copied = fromOld && toOld && BitBlt(to, 0, 0, described.bmWidth, described.bmHeight, from, 0, 0, SRCCOPY);
  if (fromOld) SelectObject(from, fromOld);
  if (toOld) SelectObject(to, toOld);
  DeleteDC(from);
  DeleteDC(to);
  if (!copied && copy) {
    DeleteObject(copy);
    copy = nullptr;
  }
  return copy;
}

void releaseBitmaps(Icon& icon) {
  if (icon.mask) DeleteObject(icon.mask);
  if (icon.colour) DeleteObject(icon.colour);
  icon.mask = icon.colour = nullptr;
}

// Blits `height` rows of a bitmap from `sourceY` onto the area, stretched to it. Monochrome
// sources draw 0 as black and 1 as white whatever the target's colours.
void blitPart(HDC dc, const RECT& area, HBITMAP bitmap, int sourceY, int width, int height, DWORD operation) {
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ displaced = SelectObject(source, bitmap);
  COLORREF ink = SetTextColor(dc, RGB(0, 0, 0));
  COLORREF paper = SetBkColor(dc, RGB(255, 255, 255));
  StretchBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, source, 0, sourceY, width, height,
             operation);
  SetTextColor(dc, ink);
  SetBkColor(dc, paper);
  SelectObject(source, displaced);
  DeleteDC(source);
}

// ---- The system icons ----------------------------------------------------------------------------

// Draws one system icon at 32 x 32 into an image DC and its mask DC (the mask drawn black
// where the icon shows).
void drawSystemIcon(uintptr_t id, HDC image, HDC mask) {
  HGDIOBJ nullPen = GetStockObject(NULL_PEN);
  auto shape = [&](HDC dc, COLORREF colour, auto draw) {
    HBRUSH brush = CreateSolidBrush(colour);
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, nullPen);
    draw(dc);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(brush);
  };
  auto both = [&](COLORREF colour, auto draw) {  // an outline: the image's colour, opaque in the mask
    shape(image, colour, draw);
    shape(mask, RGB(0, 0, 0), draw);
  };
  auto rect = [](int l, int t, int r, int b) { return [=](HDC dc) { Rectangle(dc, l, t, r, b); }; };
  auto disc = [](int l, int t, int r, int b) { return [=](HDC dc) { Ellipse(dc, l, t, r, b); }; };
  switch (id) {
    case 32512:  // the application: a window with its caption
      both(RGB(0, 0, 0), rect(2, 4, 30, 28));
      shape(image, RGB(255, 255, 255), rect(3, 10, 29, 27));
      shape(image, RGB(0, 0, 128), rect(3, 5, 29, 9));
      break;
    case 32513:  // a hand (error): a red disc with a white cross
      both(RGB(192, 0, 0), disc(1, 1, 31, 31));
      for (int i = 0; i < 12; ++i) {
        shape(image, RGB(255, 255, 255), rect(9 + i, 9 + i, 12 + i, 12 + i));
        shape(image, RGB(255, 255, 255), rect(20 - i, 9 + i, 23 - i, 12 + i));
      }
      break;
    case 32514:  // a question: a blue disc with a white question mark
      both(RGB(0, 64, 192), disc(1, 1, 31, 31));
      shape(image, RGB(255, 255, 255), rect(11, 7, 21, 10));
      shape(image, RGB(255, 255, 255), rect(18, 7, 21, 16));
      shape(image, RGB(255, 255, 255), rect(14, 14, 21, 17));
      shape(image, RGB(255, 255, 255), rect(14, 14, 17, 20));
      shape(image, RGB(255, 255, 255), rect(14, 22, 17, 25));
      break;
    case 32515: {  // an exclamation (warning): a yellow triangle with a black mark
      const POINT corners[] = {{16, 1}, {31, 29}, {1, 29}};
      both(RGB(255, 208, 0), [&](HDC dc) { Polygon(dc, corners, 3); });
      shape(image, RGB(0, 0, 0), rect(15, 10, 18, 21));
      shape(image, RGB(0, 0, 0), rect(15, 23, 18, 26));
      break;
    }
    default:  // an asterisk (information): a blue disc with a white i
      both(RGB(0, 64, 192), disc(1, 1, 31, 31));
      shape(image, RGB(255, 255, 255), rect(14, 7, 18, 11));
      shape(image, RGB(255, 255, 255), rect(14, 13, 18, 25));
      break;
  }
}

Icon makeSystemIcon(uintptr_t id) {
  const int side = 32;
  Icon icon;
  icon.width = icon.height = side;
  icon.shared = true;
  icon.mask = CreateBitmap(side, side, 1, 1, nullptr);
  icon.colour = CreateBitmap(side, side, 1, 32, nullptr);
  HDC image = CreateCompatibleDC(nullptr), mask = CreateCompatibleDC(nullptr);
  HGDIOBJ imageOld = SelectObject(image, icon.colour), maskOld = SelectObject(mask, icon.mask);
  RECT all{0, 0, side, side};
  FillRect(image, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));  // transparent in the image
  FillRect(mask, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));   // and in the mask
  drawSystemIcon(id, image, mask);
  SelectObject(image, imageOld);
  SelectObject(mask, maskOld);
  DeleteDC(image);
  DeleteDC(mask);
  return icon;
}

}  // namespace

HICON CreateIconIndirect(PICONINFO info) {
  BITMAP maskShape{};
  if (!info || !info->hbmMask ||
      GetObjectW(info->hbmMask, sizeof maskShape, &maskShape) < static_cast<int>(sizeof maskShape) ||
      (!info->hbmColor && maskShape.bmHeight < 2)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Icon icon;
  icon.width = maskShape.bmWidth;
  icon.height = info->hbmColor ? maskShape.bmHeight : maskShape.bmHeight / 2;
  icon.mask = copyOfBitmap(info->hbmMask);
  if (info->hbmColor) icon.colour = copyOfBitmap(info->hbmColor);
  if (!icon.mask || (info->hbmColor && !icon.colour)) {
    releaseBitmaps(icon);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(icons().lock);
  return keepIconLocked(icon);
}

BOOL GetIconInfo(HICON handle, PICONINFO info) {
  Icon icon;
  if (!info || !findIcon(handle, icon)) {
    SetLastError(info ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->fIcon = TRUE;
  info->xHotspot = static_cast<DWORD>(icon.width / 2);
  info->yHotspot = static_cast<DWORD>(icon.height / 2);
  info->hbmMask = copyOfBitmap(icon.mask);
  info->hbmColor = icon.colour ? copyOfBitmap(icon.colour) : nullptr;
  return TRUE;
}

BOOL DestroyIcon(HICON handle) {
  Icon icon;
  {
    std::lock_guard<std::mutex> guard(icons().lock);
    auto found = icons().byHandle.find(handle);
    if (found == icons().byHandle.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (found->second.shared) return TRUE;
    icon = found->second;
    icons().byHandle.erase(found);
  }
  releaseBitmaps(icon);
  return TRUE;
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON handle, int width, int height, UINT, HBRUSH flickerFree, UINT flags) {
  Icon icon;
  if (!findIcon(handle, icon)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!dc || !(flags & DI_NORMAL) || width < 0 || height < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool standard = (flags & DI_DEFAULTSIZE) != 0;
  if (width == 0) width = standard ? GetSystemMetrics(SM_CXICON) : icon.width;
  if (height == 0) height = standard ? GetSystemMetrics(SM_CYICON) : icon.height;
  RECT area{x, y, x + width, y + height};
  if (flickerFree) FillRect(dc, &area, flickerFree);
  bool imageOnly = !(flags & DI_MASK);
  if (flags & DI_MASK) blitPart(dc, area, icon.mask, 0, icon.width, icon.height, SRCAND);
  if (flags & DI_IMAGE) {
    DWORD operation = imageOnly ? SRCCOPY : SRCINVERT;
    if (icon.colour) blitPart(dc, area, icon.colour, 0, icon.width, icon.height, operation);
    else blitPart(dc, area, icon.mask, icon.height, icon.width, icon.height, operation);
  }
  return TRUE;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) { return DrawIconEx(dc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE); }

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
  uintptr_t id = reinterpret_cast<uintptr_t>(name);
  if (instance || id < 32512 || id > 32516) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(icons().lock);
    auto known = icons().system.find(id);
    if (known != icons().system.end()) return known->second;
  }
  Icon icon = makeSystemIcon(id);
  std::lock_guard<std::mutex> guard(icons().lock);
  auto known = icons().system.find(id);
  if (known != icons().system.end()) {  // another thread made it meanwhile
    releaseBitmaps(icon);
    return known->second;
  }
  return icons().system[id] = keepIconLocked(icon);
}

// GDI objects: stock objects, brushes, pens and fonts as handles, selecting them into device
// contexts, asking what they hold and deleting them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

#include "gdi/fonts.h"
#include "vork/window_control.h"

using namespace gdi;
// Packs a COLORREF into 0x00RRGGBB, the form the raster code works in; for example, RGB(0x12,
// 0x34, 0x56) gives 0x123456. colourOf below reverses this, and any bits above the low 24 are
// dropped.
uint32_t gdi::rgbOf(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }
COLORREF gdi::colourOf(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }
// What a new memory device context holds: a 1 x 1 monochrome bitmap.
GdiObject* gdi::defaultBitmap() {
  // Built once, on the first call, and marked stock so DeleteObject never frees it. One 1-bit
  // pixel fits in a single byte, and the stride of 4 keeps the row 32-bit aligned. The mono flag
  // makes the zeroed bit read as black.
  static GdiObject* bitmap = [] {
    GdiObject* o = newObject(OBJ_BITMAP, true);
    o->storage.assign(4, 0);
    o->surface = Surface{1, 1, 1, 4, o->storage.data(), false, true, false, {}};
    return o;
  }();
  return bitmap;
}

namespace {
// Every live object is kept here, and a handle is simply the object's pointer. objectOf looks the
// pointer up in this set before reading through it, so a deleted or unknown handle is reported as
// absent.
std::set<GdiObject*> objects;
}  // namespace
// A type of 0 accepts any type; a type that doesn't match gives null, just as an unknown handle
// does.
GdiObject* gdi::objectOf(HGDIOBJ handle, DWORD type) {
  auto* object = reinterpret_cast<GdiObject*>(handle);
  if (!objects.count(object) || (type && object->type != type)) return nullptr;
  return object;
}
GdiObject* gdi::newObject(DWORD type, bool stock) {
  // Value-initialised, so the selection count starts at 0 and the font pointer starts null.
  auto* object = new GdiObject{};
  object->type = type;
  object->stock = stock;
  objects.insert(object);
  return object;
}

GdiObject* gdi::stockObject(int index) {
  // One slot for each index up to SYSTEM_FONT. Each object is made on its first request and then
  // kept. If the system font cannot be made, its slot stays null and the next call tries again.
  static GdiObject* stock[SYSTEM_FONT + 1] = {};
  if (index < 0 || index > SYSTEM_FONT) return nullptr;
  if (stock[index]) return stock[index];
  GdiObject* o = nullptr;
  switch (index) {
    case WHITE_BRUSH: o = newObject(OBJ_BRUSH, true); o->colour = RGB(255, 255, 255); break;
    case LTGRAY_BRUSH: o = newObject(OBJ_BRUSH, true); o->colour = RGB(192, 192, 192); break;
    case GRAY_BRUSH: o = newObject(OBJ_BRUSH, true); o->colour = RGB(128, 128, 128); break;
    case DKGRAY_BRUSH: o = newObject(OBJ_BRUSH, true); o->colour = RGB(64, 64, 64); break;
    case BLACK_BRUSH: o = newObject(OBJ_BRUSH, true); o->colour = RGB(0, 0, 0); break;
    // CLR_INVALID marks the null brush; transfer checks for it and then uses no pattern.
    case NULL_BRUSH: o = newObject(OBJ_BRUSH, true); o->colour = CLR_INVALID; break;
    case WHITE_PEN: o = newObject(OBJ_PEN, true); o->colour = RGB(255, 255, 255); o->penWidth = 1; break;
    case BLACK_PEN: o = newObject(OBJ_PEN, true); o->colour = RGB(0, 0, 0); o->penWidth = 1; break;
    // Its width stays 0 from value initialisation.
    case NULL_PEN: o = newObject(OBJ_PEN, true); o->penStyle = PS_NULL; break;
    case SYSTEM_FONT: {
      LOGFONTW lf{};
      // A negative height asks for the character height in pixels. Nine points at 96 dpi gives
      // lround(9 * 96 / 72) = 12, so lfHeight = -12.
      lf.lfHeight = -std::lround(9.0 * dpiSetting() / 72.0);
      lf.lfWeight = FW_NORMAL;
      lf.lfCharSet = DEFAULT_CHARSET;
      std::u16string face = u"Tahoma";
      std::copy(face.begin(), face.end(), lf.lfFaceName);
      FontData* data = makeFont(lf);
      if (!data) return nullptr;
      o = newObject(OBJ_FONT, true);
      o->font = data;
      break;
    }
    default: return nullptr;
  }
  stock[index] = o;
  return o;
}
extern "C" int VorkControl_GdiObjectCount() {
  std::lock_guard<std::recursive_mutex> guard(gdi::lock());
  int n = 0;
  // Only objects made by callers are counted, so stock objects created lazily never change the
  // count.
  for (GdiObject* o : objects) n += o->stock ? 0 : 1;
  return n;
}
HGDIOBJ GetStockObject(int index) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  return reinterpret_cast<HGDIOBJ>(stockObject(index));
}

HGDIOBJ SelectObject(HDC handle, HGDIOBJ objectHandle) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeviceContext* dc = contextOf(handle);
  GdiObject* object = objectOf(objectHandle);
  if (!dc || !object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A region takes no slot; SelectClipRgn's integer result is handed back in the place of a
  // handle.
  if (object->type == OBJ_REGION) {
    return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(SelectClipRgn(handle, reinterpret_cast<HRGN>(objectHandle))));
  }
  if (object->type == OBJ_BITMAP) {
    // Only a memory DC holds a bitmap, and a bitmap is held by one DC at a time.
    if (!dc->memory || (object->selected > 0 && !object->stock && dc->bitmap != object)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    GdiObject* old = dc->bitmap;
    // The old bitmap's count drops here, so once it is swapped out it can be deleted.
    if (old) --old->selected;
    dc->bitmap = object;
    ++object->selected;
    // A memory DC can see its whole bitmap; recomputeClip then combines this with any clip region.
    dc->visible.set(RECT{0, 0, object->surface.width, object->surface.height});
    recomputeClip(dc);
    return reinterpret_cast<HGDIOBJ>(old);
  }
  // Only fonts, brushes and pens have a slot; any other type is rejected.
  GdiObject** slot = object->type == OBJ_FONT ? &dc->font : object->type == OBJ_BRUSH ? &dc->brush
                     : object->type == OBJ_PEN ? &dc->pen : nullptr;
  if (!slot) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The previous object is returned, or null if there was none, so the caller can select it back.
  GdiObject* old = *slot;
  if (old) --old->selected;
  *slot = object;
  ++object->selected;
  return reinterpret_cast<HGDIOBJ>(old);
}

BOOL DeleteObject(HGDIOBJ handle) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  GdiObject* object = objectOf(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Deleting a stock object reports success but frees nothing. An object still selected into a DC
  // fails without setting an error.
  if (object->stock) return TRUE;
  if (object->selected > 0) return FALSE;
  objects.erase(object);
  // The font data belongs to its object. Non-font objects have a null font, so this delete does
  // nothing for them.
  delete object->font;
  delete object;
  return TRUE;
}

DWORD GetObjectType(HGDIOBJ handle) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  // DC handles are looked up first, since they are not in the object set.
  if (contextOf(reinterpret_cast<HDC>(handle))) return OBJ_DC;
  GdiObject* object = objectOf(handle);
  return object ? object->type : 0;
}

HGDIOBJ GetCurrentObject(HDC handle, UINT type) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeviceContext* dc = contextOf(handle);
  if (!dc) return nullptr;
  if (type == OBJ_FONT) return reinterpret_cast<HGDIOBJ>(dc->font);
  if (type == OBJ_BRUSH) return reinterpret_cast<HGDIOBJ>(dc->brush);
  if (type == OBJ_PEN) return reinterpret_cast<HGDIOBJ>(dc->pen);
  if (type == OBJ_BITMAP) return reinterpret_cast<HGDIOBJ>(dc->bitmap);
  return nullptr;
}

HBRUSH CreateSolidBrush(COLORREF colour) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  GdiObject* brush = newObject(OBJ_BRUSH);
  // Masking to 24 bits means a brush's colour can never equal CLR_INVALID, the null brush's
  // marker.
  brush->colour = colour & 0xFFFFFF;
  return reinterpret_cast<HBRUSH>(brush);
}

HPEN CreatePen(int style, int penWidth, COLORREF colour) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  GdiObject* pen = newObject(OBJ_PEN);
  pen->penStyle = style;
  // Widths below 1, zero included, become 1.
  pen->penWidth = std::max(1, penWidth);
  pen->colour = colour & 0xFFFFFF;
  return reinterpret_cast<HPEN>(pen);
}
int GetObjectW(HGDIOBJ handle, int size, LPVOID buffer) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  GdiObject* object = objectOf(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (object->type == OBJ_FONT) {
    // A null buffer asks for the size of the whole record. Otherwise at most `size` bytes are
    // copied, so a short buffer gets the start of the record.
    if (!buffer) return sizeof(LOGFONTW);
    int n = std::min<int>(size, sizeof(LOGFONTW));
    std::memcpy(buffer, &object->font->logical, n);
    return n;
  }
  if (object->type == OBJ_PEN) {
    // The pen width goes in the x member of the width point.
    LOGPEN pen{static_cast<UINT>(object->penStyle), POINT{object->penWidth, 0}, object->colour};
    if (!buffer) return sizeof(LOGPEN);
    int n = std::min<int>(size, sizeof(LOGPEN));
    std::memcpy(buffer, &pen, n);
    return n;
  }
  if (object->type == OBJ_BRUSH) {
    // Every brush is reported as a solid brush.
    LOGBRUSH brush{BS_SOLID, object->colour, 0};
    if (!buffer) return sizeof(LOGBRUSH);
    int n = std::min<int>(size, sizeof(LOGBRUSH));
    std::memcpy(buffer, &brush, n);
    return n;
  }
  if (object->type == OBJ_BITMAP) {
    DIBSECTION d{};
    const Surface& surface = object->surface;
    d.dsBm.bmWidth = surface.width;
    d.dsBm.bmHeight = surface.height;
    d.dsBm.bmWidthBytes = surface.stride;
    d.dsBm.bmPlanes = 1;
    d.dsBm.bmBitsPixel = static_cast<WORD>(surface.bpp);
    d.dsBm.bmBits = object->dib ? surface.bits : nullptr;
    d.dsBmih = object->header;
    // A DIB section reports the size of DIBSECTION; other bitmaps report the size of BITMAP.
    int whole = object->dib ? static_cast<int>(sizeof(DIBSECTION)) : static_cast<int>(sizeof(BITMAP));
    if (!buffer) return whole;
    // The whole DIBSECTION is copied only when the buffer can hold it. Otherwise the BITMAP part
    // is copied, up to `size` bytes.
    int n = size >= static_cast<int>(sizeof(DIBSECTION)) && object->dib ? static_cast<int>(sizeof(DIBSECTION))
                                                                       : std::min<int>(size, sizeof(BITMAP));
    std::memcpy(buffer, &d, n);
    return n;
  }
  // Regions and any other types have no record to give.
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

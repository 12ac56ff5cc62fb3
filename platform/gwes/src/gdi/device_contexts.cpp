// Device contexts: made on a window or in memory, their drawing attributes (text and
// background colours, background mode), and the window a context draws on.
#include <mutex>
#include <set>

#include "gdi/gdi.h"

using namespace gdi;

namespace {
std::set<DeviceContext*> contexts;
}  // namespace
// Handles are raw DeviceContext pointers, so a handle is accepted only if it is still in the
// registry; a deleted or foreign pointer yields null instead of being dereferenced. This does not
// take the lock itself, so callers hold it around the lookup and the use that follows.
DeviceContext* gdi::contextOf(HDC handle) {
  auto* dc = reinterpret_cast<DeviceContext*>(handle);
  return contexts.count(dc) ? dc : nullptr;
}
// The clip region also seeds the visible region. For memory contexts the default bitmap is
// selected and counted the same way as the stock brush, pen and font.
HDC gdi::newContext(HWND handle, bool memory, POINT origin, const Region& clip) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  auto* dc = new DeviceContext{};
  dc->window = handle;
  dc->memory = memory;
  dc->origin = origin;
  dc->clip = clip;
  dc->visible = clip;
  dc->rop2 = R2_COPYPEN;
  dc->polyFillMode = ALTERNATE;
  if (memory) {
    dc->bitmap = defaultBitmap();
    ++dc->bitmap->selected;
  }
  dc->brush = stockObject(WHITE_BRUSH);
  dc->pen = stockObject(BLACK_PEN);
  dc->font = stockObject(SYSTEM_FONT);
  // Each selection raises the object's selected count. Any later selection change or delete has to
  // lower it again to keep the counts balanced.
  for (GdiObject* o : {dc->brush, dc->pen, dc->font}) {
    if (o) ++o->selected;
  }
  dc->text = RGB(0, 0, 0);
  dc->background = RGB(255, 255, 255);
  dc->backgroundMode = OPAQUE;
  contexts.insert(dc);
  return reinterpret_cast<HDC>(dc);
}
BOOL gdi::deleteContext(HDC handle) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeviceContext* dc = contextOf(handle);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The bitmap is null for window contexts, so the null check covers it along with any stock
  // object that failed to load.
  for (GdiObject* o : {dc->brush, dc->pen, dc->font, dc->bitmap}) {
    if (o) --o->selected;
  }
  contexts.erase(dc);
  delete dc;
  return TRUE;
}

// The passed context is ignored. Every memory context starts at origin 0,0 with a 1 by 1 clip and
// the default bitmap until another one is selected.
HDC CreateCompatibleDC(HDC) { return newContext(nullptr, true, POINT{0, 0}, Region(RECT{0, 0, 1, 1})); }

BOOL DeleteDC(HDC dc) { return deleteContext(dc); }

HWND WindowFromDC(HDC handle) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeviceContext* dc = contextOf(handle);
  return dc ? dc->window : nullptr;
}
// This expands into a setter that returns the previous value and a getter, both locked. An unknown
// handle gives CLR_INVALID converted to the field's type, including for the int background mode.
#define DC_FIELD(getter, setter, type, field)                  \
  type setter(HDC handle, type value) {                        \
    std::lock_guard<std::recursive_mutex> guard(lock());      \
    DeviceContext* dc = contextOf(handle);                     \
    if (!dc) return static_cast<type>(CLR_INVALID);            \
    type old = dc->field;                                      \
    dc->field = value;                                         \
    return old;                                                \
  }                                                            \
  type getter(HDC handle) {                                    \
    std::lock_guard<std::recursive_mutex> guard(lock());      \
    DeviceContext* dc = contextOf(handle);                     \
    return dc ? dc->field : static_cast<type>(CLR_INVALID);    \
  }
DC_FIELD(GetTextColor, SetTextColor, COLORREF, text)
DC_FIELD(GetBkColor, SetBkColor, COLORREF, background)
DC_FIELD(GetBkMode, SetBkMode, int, backgroundMode)
#undef DC_FIELD

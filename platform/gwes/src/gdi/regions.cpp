// Regions and clipping (pixman's region algebra): rectangular regions, the clip region of a
// device context and its clip box. A DC draws where its visible area (the window's unobscured client area, or the
// memory DC's bitmap) and its clip region meet.
#include <algorithm>
#include <cstddef>

#include "gdi/gdi.h"

using namespace gdi;

// Wraps a pixman 32-bit region in the value type Region and builds the clip algebra of a device
// context on it. Each Region owns one pixman region: constructors initialise it, the destructor
// finalises it, and set and clear finalise it before initialising it again. The free functions add
// containment, intersection, subtraction and the bounding box. SelectClipRgn stores the DC's clip
// region in DC coordinates, and recomputeClip shifts it by the origin and intersects it with the
// visible area. GetClipBox shifts the resulting box back.
static_assert(sizeof(RECT) == sizeof(pixman_box32_t) && offsetof(RECT, right) == offsetof(pixman_box32_t, x2),
              "a RECT is laid out like a pixman box");

Region::Region() { pixman_region32_init(&region_); }
// The region is initialised before set, because set starts by finalising it.
Region::Region(const RECT& rect) {
  pixman_region32_init(&region_);
  set(rect);
}
// pixman_region32_copy needs an initialised destination, so the copy is made only after init.
Region::Region(const Region& other) {
  pixman_region32_init(&region_);
  pixman_region32_copy(&region_, &other.region_);
}
Region& Region::operator=(const Region& other) {
  if (this != &other) pixman_region32_copy(&region_, &other.region_);
  return *this;
}
Region::~Region() { pixman_region32_fini(&region_); }
// Finalising first releases any rectangles the region held. A rect with right <= left or bottom <=
// top becomes an empty region rather than a box of zero or negative size.
void Region::set(const RECT& rect) {
  pixman_region32_fini(&region_);
  if (IsRectEmpty(&rect)) pixman_region32_init(&region_);
  else pixman_region32_init_rect(&region_, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}
void Region::clear() {
  pixman_region32_fini(&region_);
  pixman_region32_init(&region_);
}
void Region::translate(int dx, int dy) { pixman_region32_translate(&region_, dx, dy); }
// pixman's query functions take non-const pointers, so the const_cast lets const members call them
// without changing the region.
bool Region::empty() const { return !pixman_region32_not_empty(const_cast<pixman_region32_t*>(&region_)); }
size_t Region::size() const {
  int n = 0;
  pixman_region32_rectangles(const_cast<pixman_region32_t*>(&region_), &n);
  return static_cast<size_t>(n);
}
// Valid only because of the static_assert above: pixman's boxes are reinterpreted as RECTs, in
// pixman's band order.
const RECT* Region::begin() const {
  int n = 0;
  return reinterpret_cast<const RECT*>(pixman_region32_rectangles(const_cast<pixman_region32_t*>(&region_), &n));
}
const RECT* Region::end() const { return begin() + size(); }

bool gdi::regionContains(const Region& region, POINT p) {
  return pixman_region32_contains_point(const_cast<pixman_region32_t*>(region.raw()), p.x, p.y, nullptr);
}

// An empty rectangle gives an empty temporary region, which empties the result.
void gdi::regionIntersect(Region& region, const RECT& with) {
  Region other(with);
  pixman_region32_intersect(region.raw(), region.raw(), other.raw());
}

void gdi::regionSubtract(Region& region, const RECT& hole) {
  Region other(hole);
  pixman_region32_subtract(region.raw(), region.raw(), other.raw());
}

Region gdi::regionIntersection(const Region& a, const Region& b) {
  Region out;
  pixman_region32_intersect(out.raw(), const_cast<pixman_region32_t*>(a.raw()), const_cast<pixman_region32_t*>(b.raw()));
  return out;
}

// An empty region gives the all-zero rectangle rather than pixman's extents.
RECT gdi::regionBox(const Region& region) {
  if (region.empty()) return RECT{0, 0, 0, 0};
  const pixman_box32_t* box = pixman_region32_extents(const_cast<pixman_region32_t*>(region.raw()));
  return RECT{box->x1, box->y1, box->x2, box->y2};
}

// With no clip region the whole visible area is drawable. Otherwise, with origin (10,20) and clip
// region {0,0,50,50}, the shifted region {10,20,60,70} is intersected with the visible area.
void gdi::recomputeClip(DeviceContext* dc) {
  if (!dc->hasClipRegion) {
    dc->clip = dc->visible;
    return;
  }
  Region shifted = dc->clipRegion;
  shifted.translate(dc->origin.x, dc->origin.y);
  dc->clip = regionIntersection(dc->visible, shifted);
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  GdiObject* region = newObject(OBJ_REGION);
  // The corners are put in order, so CreateRectRgn(10,10,0,0) gives {0,0,10,10}.
  region->rects.set(RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)});
  return reinterpret_cast<HRGN>(region);
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

int SelectClipRgn(HDC handle, HRGN regionHandle) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeviceContext* dc = contextOf(handle);
  // A null region handle removes the clip region. A non-null handle that isn't a region is an
  // error.
  GdiObject* region = regionHandle ? objectOf(reinterpret_cast<HGDIOBJ>(regionHandle), OBJ_REGION) : nullptr;
  if (!dc || (regionHandle && !region)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ERROR;
  }
  dc->hasClipRegion = region != nullptr;
  // The region's rectangles are copied through Region's assignment, so later changes to the region
  // object leave the DC's clip as it is.
  dc->clipRegion = region ? region->rects : Region{};
  recomputeClip(dc);
  // The result reports the effective clip, after the intersection with the visible area, not the
  // region passed in.
  if (dc->clip.empty()) return NULLREGION;
  return dc->clip.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

int GetClipBox(HDC handle, LPRECT rect) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeviceContext* dc = contextOf(handle);
  if (!dc || !rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR;
  }
  *rect = regionBox(dc->clip);
  // The box is turned back into DC coordinates: clip {10,20,60,70} with origin (10,20) gives
  // {0,0,50,50}.
  OffsetRect(rect, -dc->origin.x, -dc->origin.y);
  // An empty clip gives {0,0,0,0}, which the offset would turn into {-10,-20,-10,-20}, so the
  // rectangle is reset to empty.
  if (dc->clip.empty()) {
    SetRectEmpty(rect);
    return NULLREGION;
  }
  return dc->clip.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

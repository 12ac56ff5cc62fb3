// Regions and clipping: rectangular regions, the clip region of a device context and its
// clip box. A DC draws where its visible area (the window's unobscured client area, or the
// memory DC's bitmap) and its clip region meet.
#include <algorithm>

#include "gdi_internal.h"

using namespace gdi;

// A point is inside when any one rectangle holds it. PtInRect counts the left and top edges but
// not the right and bottom, so a point on a shared edge is found in the neighbouring rectangle.
bool gdi::regionContains(const Region& region, POINT p) {
  for (const RECT& r : region) {
    if (PtInRect(&r, p)) return true;
  }
  return false;
}

// Each rectangle is clipped to with, and those that miss it are dropped. The result is built apart
// and swapped in, so region is never changed while it is being walked.
void gdi::regionIntersect(Region& region, const RECT& with) {
  Region out;
  for (const RECT& r : region) {
    RECT both;
    if (IntersectRect(&both, &r, &with)) out.push_back(both);
  }
  region.swap(out);
}

void gdi::regionSubtract(Region& region, const RECT& hole) {
  Region out;
  for (const RECT& r : region) {
    RECT cut;
    if (!IntersectRect(&cut, &r, &hole)) {
      out.push_back(r);
      continue;
    }
    // A hit rectangle splits into up to four pieces that do not overlap: full-width bands above
    // and below the cut, then side pieces only as tall as the cut. For r {0,0,10,10} and hole
    // {3,4,6,7} these are {0,0,10,4}, {0,7,10,10}, {0,4,3,7} and {6,4,10,7}.
    if (r.top < cut.top) out.push_back(RECT{r.left, r.top, r.right, cut.top});
    if (cut.bottom < r.bottom) out.push_back(RECT{r.left, cut.bottom, r.right, r.bottom});
    if (r.left < cut.left) out.push_back(RECT{r.left, cut.top, cut.left, cut.bottom});
    if (cut.right < r.right) out.push_back(RECT{cut.right, cut.top, r.right, cut.bottom});
  }
  region.swap(out);
}

// Every rectangle of a is intersected with every one of b, so the count can reach a.size() times
// b.size(). Pieces are kept as they come and never merged.
Region gdi::regionIntersection(const Region& a, const Region& b) {
  Region out;
  for (const RECT& r : a) {
    for (const RECT& s : b) {
      RECT both;
      if (IntersectRect(&both, &r, &s)) out.push_back(both);
    }
  }
  return out;
}

RECT gdi::regionBox(const Region& region) {
  // Starts from an empty rectangle, which UnionRect ignores, so the first rectangle becomes the
  // box. An empty region gives {0,0,0,0}.
  RECT box{0, 0, 0, 0};
  for (const RECT& r : region) UnionRect(&box, &box, &r);
  return box;
}

void gdi::recomputeClip(DeviceContext* dc) {
  // Without a selected clip region, the whole visible area is drawable.
  if (!dc->hasClipRegion) {
    dc->clip = dc->visible;
    return;
  }
  Region shifted = dc->clipRegion;
  // The clip region is kept relative to the DC origin while visible is not, so it is moved by the
  // origin first. With origin (100,50), {0,0,10,10} becomes {100,50,110,60}.
  for (RECT& r : shifted) OffsetRect(&r, dc->origin.x, dc->origin.y);
  dc->clip = regionIntersection(dc->visible, shifted);
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  GdiObject* region = newObject(OBJ_REGION);
  // Corners are sorted, so (10,10,0,0) gives {0,0,10,10}. A zero-width or zero-height rectangle
  // leaves the region with no rectangles.
  RECT r{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  if (!IsRectEmpty(&r)) region->rects.push_back(r);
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
  // A null region handle is allowed and removes the clip. A non-null handle that is not a region
  // fails.
  GdiObject* region = regionHandle ? objectOf(reinterpret_cast<HGDIOBJ>(regionHandle), OBJ_REGION) : nullptr;
  if (!dc || (regionHandle && !region)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ERROR;
  }
  dc->hasClipRegion = region != nullptr;
  dc->clipRegion = region ? region->rects : Region{};
  recomputeClip(dc);
  if (dc->clip.empty()) return NULLREGION;
  // The kind counts rectangles, so two pieces that together form one rectangle still report
  // COMPLEXREGION.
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
  // The box is moved back by the origin into the DC's own coordinates, undoing the shift made in
  // recomputeClip.
  OffsetRect(rect, -dc->origin.x, -dc->origin.y);
  if (dc->clip.empty()) {
    SetRectEmpty(rect);
    return NULLREGION;
  }
  return dc->clip.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

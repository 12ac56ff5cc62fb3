// Lines and shapes: the pen (style, width, mix mode) and the brush of a device context drawing
// lines, polylines, polygons (alternate and winding fill), rectangles, ellipses and rounded
// rectangles.
//
// Pixel rules: a line covers its start point but not its end point; a shape covers the pixels
// whose centres lie inside the figure whose corners are (left, top) and (right, bottom), so
// the right and bottom edges are outside. The pen's outline lies inside the shape; the brush
// fills what the outline leaves. A shape drawn with the null pen is filled whole.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "gdi/gdi.h"

using namespace gdi;

namespace {

typedef std::unordered_set<long long> PixelSet;
long long pixelKey(int x, int y) {
  return static_cast<long long>((static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32) | static_cast<uint32_t>(x));
}

bool penDraws(const DeviceContext* dc) { return dc->pen && dc->pen->penStyle != PS_NULL; }
bool brushFills(const DeviceContext* dc) { return dc->brush && dc->brush->colour != CLR_INVALID; }

// The dots of a line, the end point excluded; style dashes and dots for one-pixel pens.
void lineDots(const DeviceContext* dc, int x0, int y0, int x1, int y1, std::vector<POINT>& dots) {
  int style = dc->pen ? dc->pen->penStyle : PS_SOLID;
  int width = dc->pen ? dc->pen->penWidth : 1;
  int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1, dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  int error = dx + dy;
  int step = 0;
  while (x0 != x1 || y0 != y1) {
    bool on = true;
    if (width <= 1 && style == PS_DASH) on = step % 9 < 6;
    if (width <= 1 && style == PS_DOT) on = step % 2 == 0;
    if (on) dots.push_back(POINT{x0, y0});
    ++step;
    int e2 = 2 * error;
    if (e2 >= dy) {
      error += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      error += dx;
      y0 += sy;
    }
  }
}

// Draws the dots with the pen: one pixel each, or a round nib for wide pens (every pixel once).
void penDots(DeviceContext* dc, const std::vector<POINT>& dots) {
  uint32_t colour = rgbOf(dc->pen->colour);
  int width = dc->pen->penWidth;
  if (width <= 1) {
    for (const POINT& p : dots) mixPixel(dc, p.x, p.y, colour);
    return;
  }
  int low = -(width / 2), high = width - 1 - width / 2;
  double radius = width / 2.0;
  PixelSet done;
  for (const POINT& p : dots) {
    for (int oy = low; oy <= high; ++oy) {
      for (int ox = low; ox <= high; ++ox) {
        double cx = ox + 0.5 - (width % 2 ? 0.5 : 0.0), cy = oy + 0.5 - (width % 2 ? 0.5 : 0.0);
        if (cx * cx + cy * cy > radius * radius) continue;
        if (done.insert(pixelKey(p.x + ox, p.y + oy)).second) mixPixel(dc, p.x + ox, p.y + oy, colour);
      }
    }
  }
}

// A shape given row by row: the pixels [x0, x1) of row y.
struct Shape {
  enum Kind { Box, Oval, Rounded } kind;
  double left, top, right, bottom, cornerWidth, cornerHeight;

  bool row(int y, int& x0, int& x1) const {
    double yc = y + 0.5;
    if (right <= left || bottom <= top || yc < top || yc > bottom) return false;
    double inset = 0;
    if (kind == Oval) {
      double cy = (top + bottom) / 2, ry = (bottom - top) / 2, dy = (yc - cy) / ry;
      if (std::fabs(dy) > 1) return false;
      inset = (right - left) / 2 * (1 - std::sqrt(1 - dy * dy));
    } else if (kind == Rounded && cornerWidth > 0 && cornerHeight > 0) {
      double ry = cornerHeight / 2, rx = cornerWidth / 2, dy = 0;
      if (yc < top + ry) dy = (top + ry - yc) / ry;
      else if (yc > bottom - ry) dy = (yc - (bottom - ry)) / ry;
      if (dy > 1) return false;
      inset = rx * (1 - std::sqrt(1 - dy * dy));
    }
    x0 = static_cast<int>(std::ceil(left + inset - 0.5));
    x1 = static_cast<int>(std::floor(right - inset - 0.5)) + 1;
    return x0 < x1;
  }
  bool contains(int x, int y) const {
    int x0, x1;
    return row(y, x0, x1) && x >= x0 && x < x1;
  }
  Shape inset(double by) const {
    Shape s = *this;
    s.left += by;
    s.top += by;
    s.right -= by;
    s.bottom -= by;
    s.cornerWidth = std::max(0.0, cornerWidth - 2 * by);
    s.cornerHeight = std::max(0.0, cornerHeight - 2 * by);
    return s;
  }
};

void drawShape(DeviceContext* dc, const Shape& shape) {
  int top = static_cast<int>(std::floor(shape.top)), bottom = static_cast<int>(std::ceil(shape.bottom));
  bool outline = penDraws(dc);
  int width = outline ? std::max(1, dc->pen->penWidth) : 0;
  Shape inner = shape.inset(width);
  for (int y = top; y < bottom; ++y) {
    int x0, x1;
    if (!shape.row(y, x0, x1)) continue;
    if (!outline) {
      if (brushFills(dc)) mixSpan(dc, y, x0, x1, rgbOf(dc->brush->colour));
      continue;
    }
    uint32_t pen = rgbOf(dc->pen->colour);
    int run = x0;  // start of the current interior run
    for (int x = x0; x <= x1; ++x) {
      bool edge = false;
      if (x < x1) {
        if (width == 1) {
          edge = x == x0 || x == x1 - 1 || !shape.contains(x, y - 1) || !shape.contains(x, y + 1);
        } else {
          edge = !inner.contains(x, y);
        }
      }
      if (x == x1 || edge) {
        if (brushFills(dc) && run < x) mixSpan(dc, y, run, x, rgbOf(dc->brush->colour));
        if (edge) mixPixel(dc, x, y, pen);
        run = x + 1;
      }
    }
  }
}

Shape boxShape(Shape::Kind kind, int left, int top, int right, int bottom, int cw = 0, int ch = 0) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  double w = right - left, h = bottom - top;
  return Shape{kind, static_cast<double>(left), static_cast<double>(top), static_cast<double>(right),
               static_cast<double>(bottom), std::min<double>(std::abs(cw), w), std::min<double>(std::abs(ch), h)};
}

// The context a call drawing through a list of points works on, or null (with the error set)
// when the context is unknown or the list holds fewer than two points.
DeviceContext* contextForPointList(HDC handle, const POINT* points, int count) {
  DeviceContext* dc = contextOf(handle);
  if (!dc || !points || count < 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return dc;
}

}  // namespace

int SetROP2(HDC handle, int mode) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeviceContext* dc = contextOf(handle);
  if (!dc || mode < R2_BLACK || mode > R2_WHITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int old = dc->rop2;
  dc->rop2 = mode;
  return old;
}

int GetROP2(HDC handle) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeviceContext* dc = contextOf(handle);
  return dc ? dc->rop2 : 0;
}

int SetPolyFillMode(HDC handle, int mode) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeviceContext* dc = contextOf(handle);
  if (!dc || (mode != ALTERNATE && mode != WINDING)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int old = dc->polyFillMode;
  dc->polyFillMode = mode;
  return old;
}

BOOL MoveToEx(HDC handle, int x, int y, LPPOINT previous) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeviceContext* dc = contextOf(handle);
  if (!dc) return FALSE;
  if (previous) *previous = dc->position;
  dc->position = {x, y};
  return TRUE;
}

BOOL LineTo(HDC handle, int x, int y) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeviceContext* dc = contextOf(handle);
  if (!dc) return FALSE;
  if (penDraws(dc)) {
    std::vector<POINT> dots;
    lineDots(dc, dc->position.x, dc->position.y, x, y, dots);
    penDots(dc, dots);
  }
  dc->position = {x, y};
  return TRUE;
}

BOOL Polyline(HDC handle, const POINT* points, int count) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeviceContext* dc = contextForPointList(handle, points, count);
  if (!dc) return FALSE;
  if (!penDraws(dc)) return TRUE;
  std::vector<POINT> dots;
  for (int i = 1; i < count; ++i) lineDots(dc, points[i - 1].x, points[i - 1].y, points[i].x, points[i].y, dots);
  penDots(dc, dots);
  return TRUE;
}

BOOL Polygon(HDC handle, const POINT* points, int count) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeviceContext* dc = contextForPointList(handle, points, count);
  if (!dc) return FALSE;
  std::vector<POINT> dots;
  PixelSet outline;
  if (penDraws(dc)) {
    for (int i = 0; i < count; ++i) {
      const POINT& a = points[i];
      const POINT& b = points[(i + 1) % count];
      if (a.x == b.x && a.y == b.y) continue;
      lineDots(dc, a.x, a.y, b.x, b.y, dots);
    }
    if (dc->pen->penWidth <= 1) {
      for (const POINT& p : dots) outline.insert(pixelKey(p.x, p.y));
    }
  }
  if (brushFills(dc)) {
    int top = points[0].y, bottom = points[0].y;
    for (int i = 1; i < count; ++i) {
      top = std::min(top, static_cast<int>(points[i].y));
      bottom = std::max(bottom, static_cast<int>(points[i].y));
    }
    uint32_t colour = rgbOf(dc->brush->colour);
    std::vector<std::pair<double, int>> crossings;
    for (int y = top; y < bottom; ++y) {
      double yc = y + 0.5;
      crossings.clear();
      for (int i = 0; i < count; ++i) {
        const POINT& a = points[i];
        const POINT& b = points[(i + 1) % count];
        if (a.y == b.y) continue;
        double lo = std::min(a.y, b.y), hi = std::max(a.y, b.y);
        if (yc < lo || yc >= hi) continue;
        double x = a.x + (yc - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y);
        crossings.push_back({x, b.y > a.y ? 1 : -1});
      }
      std::sort(crossings.begin(), crossings.end());
      int winding = 0;
      for (size_t k = 0; k + 1 < crossings.size(); ++k) {
        winding += crossings[k].second;
        bool inside = dc->polyFillMode == WINDING ? winding != 0 : k % 2 == 0;
        if (!inside) continue;
        int x0 = static_cast<int>(std::ceil(crossings[k].first - 0.5));
        int x1 = static_cast<int>(std::ceil(crossings[k + 1].first - 0.5));
        if (outline.empty() || dc->rop2 == R2_COPYPEN) {
          mixSpan(dc, y, x0, x1, colour);
          continue;
        }
        for (int x = x0; x < x1; ++x) {
          if (!outline.count(pixelKey(x, y))) mixPixel(dc, x, y, colour);
        }
      }
    }
  }
  if (!dots.empty()) penDots(dc, dots);
  return TRUE;
}

// Draws a shape on a device context; FALSE for a bad handle.
static BOOL drawOnContext(HDC handle, const Shape& shape) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeviceContext* dc = contextOf(handle);
  if (!dc) return FALSE;
  drawShape(dc, shape);
  return TRUE;
}

BOOL Rectangle(HDC handle, int left, int top, int right, int bottom) {
  return drawOnContext(handle, boxShape(Shape::Box, left, top, right, bottom));
}

BOOL Ellipse(HDC handle, int left, int top, int right, int bottom) {
  return drawOnContext(handle, boxShape(Shape::Oval, left, top, right, bottom));
}

BOOL RoundRect(HDC handle, int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight) {
  return drawOnContext(handle, boxShape(Shape::Rounded, left, top, right, bottom, ellipseWidth, ellipseHeight));
}

// Fills with a brush; the null brush leaves the area as it was.
int FillRect(HDC handle, const RECT* rect, HBRUSH brushHandle) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeviceContext* dc = contextOf(handle);
  GdiObject* brush = objectOf(reinterpret_cast<HGDIOBJ>(brushHandle), OBJ_BRUSH);
  if (!dc || !brush || !rect) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (brush->colour != CLR_INVALID) fillArea(dc, *rect, rgbOf(brush->colour));
  return 1;
}

// Shapes: the outline and fill natives. Shapes are cut to what drawing can touch before they
// reach the device context, so numbers far outside any surface cost nothing and cannot overflow.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "graphics/drawing.h"

namespace {

// The part of the surface drawing can touch: the clip box widened by the pen, in 64 bits.
struct Reach {
  int64_t left, top, right, bottom;
};

Reach reachOf(Graphics* gc) {
  RECT clip{};
  if (GetClipBox(gc->dc, &clip) == ERROR) return Reach{0, 0, 0, 0};
  int64_t margin = int64_t(std::max(gc->pen.width, 1)) + 2;
  return Reach{clip.left - margin, clip.top - margin, clip.right + margin, clip.bottom + margin};
}

// Whether a shape in the box (either corner first) can touch the surface at all. Shapes that
// cannot are not drawn, however far out their numbers lie.
bool boxReaches(Graphics* gc, int64_t x, int64_t y, int64_t width, int64_t height) {
  Reach r = reachOf(gc);
  int64_t left = std::min(x, x + width), right = std::max(x, x + width);
  int64_t top = std::min(y, y + height), bottom = std::max(y, y + height);
  return left < r.right && right > r.left && top < r.bottom && bottom > r.top;
}

// Cuts the box of a rectangle (either corner first) to what drawing can touch: the edges that
// move lie outside the clip, so the picture is the same. False when nothing is left.
bool cutBox(Graphics* gc, int64_t x, int64_t y, int64_t width, int64_t height, RECT& out) {
  Reach r = reachOf(gc);
  int64_t left = std::max(std::min(x, x + width), r.left), right = std::min(std::max(x, x + width), r.right);
  int64_t top = std::max(std::min(y, y + height), r.top), bottom = std::min(std::max(y, y + height), r.bottom);
  if (left >= right || top >= bottom) return false;
  out = RECT{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right), static_cast<LONG>(bottom)};
  return true;
}

// Cuts a line to what drawing can touch (Liang-Barsky). False when none of it can be seen.
bool cutLine(Graphics* gc, jint& x1, jint& y1, jint& x2, jint& y2) {
  Reach r = reachOf(gc);
  if (x1 >= r.left && x1 <= r.right && y1 >= r.top && y1 <= r.bottom && x2 >= r.left && x2 <= r.right &&
      y2 >= r.top && y2 <= r.bottom)
    return true;
  double dx = double(x2) - x1, dy = double(y2) - y1, from = 0, to = 1;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {double(x1) - r.left, double(r.right) - x1, double(y1) - r.top, double(r.bottom) - y1};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    double t = q[i] / p[i];
    if (p[i] < 0) from = std::max(from, t);
    else to = std::min(to, t);
  }
  if (from > to) return false;
  double ax = x1 + from * dx, ay = y1 + from * dy, bx = x1 + to * dx, by = y1 + to * dy;
  x1 = static_cast<jint>(std::lround(ax));
  y1 = static_cast<jint>(std::lround(ay));
  x2 = static_cast<jint>(std::lround(bx));
  y2 = static_cast<jint>(std::lround(by));
  return true;
}

// An arc's start is taken modulo a turn and its extent at most a turn either way: the same
// arc, in numbers that can be added.
void keepAnglesInRange(jint& start, jint& arc) {
  start %= 360;
  arc = std::max(-360, std::min(360, arc));
}

// The points of an arc, one per degree (see the arc rule of the toolkit).
std::vector<POINT> arcPoints(int x, int y, int w, int h, int start, int arc) {
  int n = std::min(std::abs(arc), 360);
  int first = arc < 0 ? start + arc : start;
  std::vector<POINT> points;
  points.reserve(n + 1);
  for (int k = 0; k <= n; ++k) {
    double theta = (first + k) * 0.017453292519943295;
    int px = (2 * x + w + static_cast<int>(std::trunc(w * std::cos(theta)))) >> 1;
    int py = (2 * y + h - static_cast<int>(std::trunc(h * std::sin(theta)))) >> 1;
    points.push_back(POINT{px, py});
  }
  return points;
}

void normalise(int& x, int& y, int& width, int& height) {
  if (width < 0) {
    width = -width;
    x -= width;
  }
  if (height < 0) {
    height = -height;
    y -= height;
  }
}

void drawLine(Graphics* gc, int x1, int y1, int x2, int y2) {
  if (x1 != x2 || y1 != y2) {
    MoveToEx(gc->dc, x1, y1, nullptr);
    LineTo(gc->dc, x2, y2);
  }
  SetPixel(gc->dc, x2, y2, GetTextColor(gc->dc));
}

void drawArc(Graphics* gc, int x, int y, int width, int height, int start, int arc) {
  if (width == 0 || height == 0 || arc == 0) return;
  normalise(x, y, width, height);
  std::vector<POINT> points = arcPoints(x, y, width, height, start, arc);
  Polyline(gc->dc, points.data(), static_cast<int>(points.size()));
}

// Points of a Java coordinate array: count / 2 of them, never more than the array holds.
// Reads the points of a polygon or polyline; false when there are none, or when none of the
// shape can touch the surface.
bool readPoints(JNIEnv* env, Graphics* gc, jintArray coordinates, jint count, std::vector<POINT>& points) {
  if (!coordinates) return false;
  jsize length = env->GetArrayLength(coordinates);
  int n = std::max(0, std::min<int>(count, length)) / 2;
  std::vector<jint> values(static_cast<size_t>(n) * 2);
  if (n) env->GetIntArrayRegion(coordinates, 0, n * 2, values.data());
  if (n == 0) return false;
  int64_t left = values[0], right = values[0], top = values[1], bottom = values[1];
  for (int i = 1; i < n; ++i) {
    left = std::min<int64_t>(left, values[2 * i]);
    right = std::max<int64_t>(right, values[2 * i]);
    top = std::min<int64_t>(top, values[2 * i + 1]);
    bottom = std::max<int64_t>(bottom, values[2 * i + 1]);
  }
  if (!boxReaches(gc, left, top, right - left + 1, bottom - top + 1)) return false;
  points.resize(n);
  for (int i = 0; i < n; ++i) {
    keepInRange({&values[2 * i], &values[2 * i + 1]});
    points[i] = POINT{values[2 * i], values[2 * i + 1]};
  }
  return true;
}

// Runs a shape with the given pen and brush selected, and puts the DC's own back.
template <typename F>
void withObjects(Graphics* gc, HGDIOBJ pen, HGDIOBJ brush, F draw) {
  HGDIOBJ oldPen = pen ? SelectObject(gc->dc, pen) : nullptr;
  HGDIOBJ oldBrush = brush ? SelectObject(gc->dc, brush) : nullptr;
  draw();
  if (oldBrush) SelectObject(gc->dc, oldBrush);
  if (oldPen) SelectObject(gc->dc, oldPen);
}

// Runs a shape in the box (either corner first) on the context ready for drawing, when the box
// can touch the surface. An unknown context is reported under the native's name.
template <typename F>
void drawInReachingBox(JNIEnv* env, jint handle, const char* nativeName, jint x, jint y, jint width, jint height,
                       F draw) {
  Graphics* gc = contextOrReport(env, handle, nativeName);
  if (!gc) return;
  Drawing drawing(gc);
  if (!boxReaches(gc, x, y, width, height)) return;
  draw(gc);
}

// Runs a polygon or polyline on the context ready for drawing, when it has points that can
// touch the surface. An unknown context is reported under the native's name.
template <typename F>
void drawAtPoints(JNIEnv* env, jint handle, const char* nativeName, jintArray coordinates, jint count, F draw) {
  Graphics* gc = contextOrReport(env, handle, nativeName);
  if (!gc) return;
  Drawing drawing(gc);
  std::vector<POINT> points;
  if (!readPoints(env, gc, coordinates, count, points)) return;
  draw(gc, points);
}

}  // namespace

// ---- Outlines ------------------------------------------------------------------------------------

GRAPHICS_NATIVE(void, r7tx, DrawLine)(JNIEnv* env, jclass, jint handle, jint x1, jint y1, jint x2, jint y2) {
  Graphics* gc = contextOrReport(env, handle, "Graphics_DrawLine");
  if (!gc) return;
  Drawing drawing(gc);
  if (cutLine(gc, x1, y1, x2, y2)) drawLine(gc, x1, y1, x2, y2);
}

GRAPHICS_NATIVE(void, r7tx, DrawRectangle)(JNIEnv* env, jclass, jint handle, jint x, jint y, jint width, jint height) {
  Graphics* gc = contextOrReport(env, handle, "Graphics_DrawRectangle");
  if (!gc) return;
  Drawing drawing(gc);
  RECT box;
  if (!cutBox(gc, x, y, width, height, box)) return;
  withObjects(gc, nullptr, GetStockObject(HOLLOW_BRUSH),
              [&] { Rectangle(gc->dc, box.left, box.top, box.right, box.bottom); });
}

GRAPHICS_NATIVE(void, r7tx, DrawOval)(JNIEnv* env, jclass, jint handle, jint x, jint y, jint width, jint height) {
  keepInRange({&x, &y, &width, &height});
  drawInReachingBox(env, handle, "Graphics_DrawOval", x, y, width, height, [&](Graphics* gc) {
    withObjects(gc, nullptr, GetStockObject(HOLLOW_BRUSH), [&] { Ellipse(gc->dc, x, y, x + width, y + height); });
  });
}

GRAPHICS_NATIVE(void, r7tx, DrawPolygon)(JNIEnv* env, jclass, jint handle, jintArray coordinates, jint count) {
  drawAtPoints(env, handle, "Graphics_DrawPolygon", coordinates, count, [](Graphics* gc, std::vector<POINT>& points) {
    withObjects(gc, nullptr, GetStockObject(HOLLOW_BRUSH),
                [&] { Polygon(gc->dc, points.data(), static_cast<int>(points.size())); });
  });
}

GRAPHICS_NATIVE(void, r7tx, DrawPolyline)(JNIEnv* env, jclass, jint handle, jintArray coordinates, jint count) {
  drawAtPoints(env, handle, "Graphics_DrawPolyline", coordinates, count, [](Graphics* gc, std::vector<POINT>& points) {
    Polyline(gc->dc, points.data(), static_cast<int>(points.size()));
  });
}

GRAPHICS_NATIVE(void, r7tx, DrawArc)(JNIEnv* env, jclass, jint handle, jint x, jint y, jint width, jint height,
                                     jint start, jint arc) {
  keepInRange({&x, &y, &width, &height});
  keepAnglesInRange(start, arc);
  if (width == 0 || height == 0 || arc == 0) return;
  drawInReachingBox(env, handle, "Graphics_DrawArc", x, y, width, height,
                    [&](Graphics* gc) { drawArc(gc, x, y, width, height, start, arc); });
}

GRAPHICS_NATIVE(void, r7tx, DrawRoundRectangle)(JNIEnv* env, jclass, jint handle, jint x, jint y, jint width,
                                                jint height, jint arcWidth, jint arcHeight) {
  keepInRange({&x, &y, &width, &height, &arcWidth, &arcHeight});
  drawInReachingBox(env, handle, "Graphics_DrawRoundRectangle", x, y, width, height, [&](Graphics* gc) {
    if (width == 0 || height == 0) return;
    if (arcWidth == 0 || arcHeight == 0) {
      withObjects(gc, nullptr, GetStockObject(HOLLOW_BRUSH), [&] { Rectangle(gc->dc, x, y, x + width, y + height); });
      return;
    }
    normalise(x, y, width, height);
    int e = std::min(std::abs(arcWidth), width), f = std::min(std::abs(arcHeight), height);
    int right = x + width - 1, bottom = y + height - 1;
    if (e < width) {
      drawLine(gc, x + e / 2, y, right - e / 2, y);
      drawLine(gc, x + e / 2, bottom, right - e / 2, bottom);
    }
    if (f < height) {
      drawLine(gc, x, y + f / 2, x, bottom - f / 2);
      drawLine(gc, right, y + f / 2, right, bottom - f / 2);
    }
    drawArc(gc, x, y, e, f, 90, 90);
    drawArc(gc, right - e, y, e, f, 0, 90);
    drawArc(gc, right - e, bottom - f, e, f, 0, -90);
    drawArc(gc, x, bottom - f, e, f, 180, 90);
  });
}

// ---- Fills ----------------------------------------------------------------------------------------

GRAPHICS_NATIVE(void, r7tx, FillRectangle)(JNIEnv* env, jclass, jint handle, jint x, jint y, jint width, jint height) {
  Graphics* gc = contextOrReport(env, handle, "Graphics_FillRectangle");
  if (!gc) return;
  ErrorState error{};
  {
    Drawing drawing(gc);
    RECT box;
    if (!cutBox(gc, x, y, width, height, box)) return;
    if (!PatBlt(gc->dc, box.left, box.top, box.right - box.left, box.bottom - box.top, isXor(gc) ? PATINVERT : PATCOPY)) {
      Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to complete blitting operation");
    }
  }
  HVL_REPORT(env, "Graphics_FillRectangle", error);
}

GRAPHICS_NATIVE(void, r7tx, FillOval)(JNIEnv* env, jclass, jint handle, jint x, jint y, jint width, jint height) {
  keepInRange({&x, &y, &width, &height});
  drawInReachingBox(env, handle, "Graphics_FillOval", x, y, width, height, [&](Graphics* gc) {
    withObjects(gc, GetStockObject(NULL_PEN), nullptr, [&] { Ellipse(gc->dc, x, y, x + width, y + height); });
  });
}

GRAPHICS_NATIVE(void, r7tx, FillPolygon)(JNIEnv* env, jclass, jint handle, jintArray coordinates, jint count) {
  drawAtPoints(env, handle, "Graphics_FillPolygon", coordinates, count, [](Graphics* gc, std::vector<POINT>& points) {
    withObjects(gc, GetStockObject(NULL_PEN), nullptr,
                [&] { Polygon(gc->dc, points.data(), static_cast<int>(points.size())); });
  });
}

GRAPHICS_NATIVE(void, r7tx, FillRoundRectangle)(JNIEnv* env, jclass, jint handle, jint x, jint y, jint width,
                                                jint height, jint arcWidth, jint arcHeight) {
  keepInRange({&x, &y, &width, &height, &arcWidth, &arcHeight});
  drawInReachingBox(env, handle, "Graphics_FillRoundRectangle", x, y, width, height, [&](Graphics* gc) {
    withObjects(gc, GetStockObject(NULL_PEN), nullptr,
                [&] { RoundRect(gc->dc, x, y, x + width, y + height, arcWidth, arcHeight); });
  });
}

GRAPHICS_NATIVE(void, r7tx, FillArc)(JNIEnv* env, jclass, jint handle, jint x, jint y, jint width, jint height,
                                     jint start, jint arc) {
  keepInRange({&x, &y, &width, &height});
  keepAnglesInRange(start, arc);
  ErrorState error{};
  drawInReachingBox(env, handle, "Graphics_FillArc", x, y, width, height, [&](Graphics* gc) {
    normalise(x, y, width, height);
    RECT clip, box{x, y, x + width, y + height}, meet;
    if (GetClipBox(gc->dc, &clip) == ERROR) {
      Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Error getting clipping area");
    } else if (IntersectRect(&meet, &box, &clip) && width != 0 && height != 0 && arc != 0) {
      std::vector<POINT> points = arcPoints(x, y, width, height, start, arc);
      if (std::abs(arc) < 360) {
        POINT centre{(2 * x + width) >> 1, (2 * y + height) >> 1};
        points.insert(points.begin(), centre);
        points.push_back(centre);
      }
      withObjects(gc, GetStockObject(NULL_PEN), nullptr,
                  [&] { Polygon(gc->dc, points.data(), static_cast<int>(points.size())); });
    }
  });
  HVL_REPORT(env, "Graphics_FillArc", error);
}

GRAPHICS_NATIVE(void, eswt, FillBackground)(JNIEnv* env, jclass, jint handle, jint colourHandle, jint x, jint y,
                                            jint width, jint height) {
  Graphics* gc;
  Color* colour;
  if (!contextAndColourOrReport(env, handle, colourHandle, "Graphics_FillBackground", gc, colour)) return;
  Drawing drawing(gc);
  RECT box;
  if (!cutBox(gc, x, y, width, height, box)) return;
  if (!colour->brush) colour->brush = CreateSolidBrush(colour->colour);
  if (!colour->brush) return;
  HGDIOBJ old = SelectObject(gc->dc, colour->brush);
  PatBlt(gc->dc, box.left, box.top, box.right - box.left, box.bottom - box.top, PATCOPY);
  SelectObject(gc->dc, old);
}

GRAPHICS_NATIVE(void, eswt, CopyArea)(JNIEnv* env, jclass, jint handle, jint sx, jint sy, jint width, jint height,
                                      jint dx, jint dy) {
  Graphics* gc = contextOrReport(env, handle, "Graphics_CopyArea");
  if (!gc) return;
  Drawing drawing(gc);
  // Only the part of the target that can be seen is copied, from the matching part of the source.
  RECT box;
  if (width <= 0 || height <= 0 || !cutBox(gc, dx, dy, width, height, box)) return;
  jint fromX = sx, fromY = sy, toX = box.left, toY = box.top;
  jint across = box.right - box.left, down = box.bottom - box.top;
  int64_t shiftedX = int64_t(sx) + (box.left - int64_t(dx)), shiftedY = int64_t(sy) + (box.top - int64_t(dy));
  fromX = static_cast<jint>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, shiftedX)));
  fromY = static_cast<jint>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, shiftedY)));
  keepInRange({&fromX, &fromY});
  BitBlt(gc->dc, toX, toY, across, down, gc->dc, fromX, fromY, SRCCOPY);
}

// Graphics contexts: the drawing state Java sets (colours, line width, font, clipping, XOR
// mode) on a device context, and every drawing native. Outlines are drawn with a pen in the
// foreground colour, areas are filled with a brush in the background colour.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "graphics/graphics.h"
#include "images/images.h"

// Forms the exported JNI name of a context native: GRAPHICS_NATIVE(void, r7tx, DrawLine) gives
// Java_com_zel_hvl_r7tx_OS_Graphics_1DrawLine, "_1" being JNI's escape for the underscore in
// Graphics_DrawLine.
#define GRAPHICS_NATIVE(ret, set, name) extern "C" JNIEXPORT ret JNICALL Java_com_zel_hvl_##set##_OS_Graphics_1##name

namespace {

// The two mix modes SetXORMode switches between; isXor compares the DC's current mode to the
// second one.
const int copyMix = R2_COPYPEN, xorMix = R2_XORPEN;

// The begin and end of a window context, which draws with no lock.
void nothing(Graphics*) {}

// An image context holds the image's lock while it draws, with the image's bitmap in its DC.
void imageBegin(Graphics* gc) {
  Image* image = gc->image;
  // The lock is held from here until imageEnd, including on the early return below.
  EnterCriticalSection(&image->lock);
  // The bitmap is already in this DC from an earlier draw, so nothing needs to move.
  if (image->holder == gc->dc) return;
  // GDI lets a bitmap be selected into only one DC at a time. The DC holding it first gets back
  // what the bitmap displaced there, and only then can it be selected here.
  if (image->holder) SelectObject(image->holder, image->displaced);
  // What the bitmap displaces here is recorded so that a later holder, or Dispose, can put it
  // back.
  image->displaced = SelectObject(gc->dc, image->bitmap);
  image->holder = gc->dc;
}

// The bitmap stays selected in this DC after drawing. It moves only when another context draws
// into the image or this one is disposed.
void imageEnd(Graphics* gc) { LeaveCriticalSection(&gc->image->lock); }

bool isXor(Graphics* gc) { return GetROP2(gc->dc) == xorMix; }

// Selects the context's own pen or brush: the first one displaces the DC's own, which is kept
// for disposal; later ones replace (and delete) the context's previous one.
void selectOwn(Graphics* gc, HGDIOBJ object, HGDIOBJ& initial) {
  HGDIOBJ displaced = SelectObject(gc->dc, object);
  // Once initial is set, what comes out is the context's previous own object, which is deleted.
  // The first time, it is the DC's own object, kept so Dispose can restore it.
  if (initial) DeleteObject(displaced);
  else initial = displaced;
}

bool makePen(Graphics* gc, ErrorState* error) {
  // The pen is rebuilt from the whole description, so changing one field keeps the others. On
  // failure the selected pen stays as it was, and the callers roll their field back to match.
  HPEN pen = CreatePen(gc->pen.style, gc->pen.width, gc->pen.colour);
  if (!pen) {
    Win32Error_SetError(error, static_cast<jint>(GetLastError()), u"Unable to create new pen");
    return false;
  }
  selectOwn(gc, pen, gc->initialPen);
  return true;
}

// The points of an arc, one per degree (see the arc rule of the toolkit).
std::vector<POINT> arcPoints(int x, int y, int w, int h, int start, int arc) {
  // At most one full turn is walked, so an arc of 720 draws like 360. There are n + 1 points: 91
  // for a 90-degree arc.
  int n = std::min(std::abs(arc), 360);
  // A negative arc runs backward from start, so it is walked forward from start + arc: start 90
  // with arc -90 covers degrees 0 to 90.
  int first = arc < 0 ? start + arc : start;
  std::vector<POINT> points;
  points.reserve(n + 1);
  for (int k = 0; k <= n; ++k) {
    // Converts degrees to radians.
    double theta = (first + k) * 0.017453292519943295;
    // The centre plus half the radius-scaled cosine, computed doubled and halved once at the end:
    // x 0 and width 100 give 100 at 0 degrees and 0 at 180. Y subtracts the sine because screen y
    // grows downward, which puts 90 degrees at the top.
    int px = (2 * x + w + static_cast<int>(std::trunc(w * std::cos(theta)))) >> 1;
    int py = (2 * y + h - static_cast<int>(std::trunc(h * std::sin(theta)))) >> 1;
    points.push_back(POINT{px, py});
  }
  return points;
}

// A negative size is flipped and the origin moved by it, so x 50 with width -20 becomes x 30 with
// width 20.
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
  // GDI's LineTo stops short of its end point, so the end pixel is set separately in the text
  // colour, which SetForeground keeps equal to the pen colour. A zero-length line is just that
  // pixel.
  if (x1 != x2 || y1 != y2) {
    MoveToEx(gc->dc, x1, y1, nullptr);
    LineTo(gc->dc, x2, y2);
  }
  SetPixel(gc->dc, x2, y2, GetTextColor(gc->dc));
}

void drawArc(Graphics* gc, int x, int y, int width, int height, int start, int arc) {
  // Empty arcs draw nothing, and this is tested before normalising since the sign does not matter
  // here.
  if (width == 0 || height == 0 || arc == 0) return;
  normalise(x, y, width, height);
  std::vector<POINT> points = arcPoints(x, y, width, height, start, arc);
  Polyline(gc->dc, points.data(), static_cast<int>(points.size()));
}

// Points of a Java coordinate array: count / 2 of them, never more than the array holds.
bool readPoints(JNIEnv* env, jintArray coordinates, jint count, std::vector<POINT>& points) {
  if (!coordinates) return false;
  jsize length = env->GetArrayLength(coordinates);
  // Pairs are taken from the smaller of count and the array length, and a negative count gives
  // none. Count 7 with 10 values gives 3 points, the odd value dropped.
  int n = std::max(0, std::min<int>(count, length)) / 2;
  std::vector<jint> values(static_cast<size_t>(n) * 2);
  if (n) env->GetIntArrayRegion(coordinates, 0, n * 2, values.data());
  points.resize(n);
  for (int i = 0; i < n; ++i) points[i] = POINT{values[2 * i], values[2 * i + 1]};
  // Returns false for a null array or no whole pair, and callers then draw nothing.
  return n > 0;
}

// Runs a shape with the given pen and brush selected, and puts the DC's own back.
template <typename F>
void withObjects(Graphics* gc, HGDIOBJ pen, HGDIOBJ brush, F draw) {
  // A null object keeps the DC's current one, so outlines keep the context's pen and fills keep
  // its brush.
  HGDIOBJ oldPen = pen ? SelectObject(gc->dc, pen) : nullptr;
  HGDIOBJ oldBrush = brush ? SelectObject(gc->dc, brush) : nullptr;
  draw();
  // Put back in reverse order of selection, which restores the context's own objects.
  if (oldBrush) SelectObject(gc->dc, oldBrush);
  if (oldPen) SelectObject(gc->dc, oldPen);
}

// The context's begin runs on construction and its end on destruction, so an image context's lock
// is released on every return path of a native.
struct Drawing {
  Graphics* gc;
  explicit Drawing(Graphics* g) : gc(g) { gc->begin(gc); }
  ~Drawing() { gc->end(gc); }
};

// ---- Image pixels for drawing --------------------------------------------------------------------

HBITMAP topDown32(int width, int height, uint8_t** bits) {
  BITMAPINFO info{};
  // A negative height makes the DIB top-down, so row 0 comes first in memory. At 32 bits each row
  // is width * 4 bytes with no padding, each pixel stored as blue, green, red, alpha.
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* p = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &p, nullptr, 0);
  *bits = static_cast<uint8_t*>(p);
  return bitmap;
}

// Blends a 32-bit image with alpha over the target: every colour byte becomes
// bg + a * (fg - bg) / 255.
BOOL drawAlpha(Graphics* gc, HDC source, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh, DWORD rop,
               bool stretch) {
  uint8_t* bits = nullptr;
  HBITMAP blend = topDown32(sw, sh, &bits);
  if (!blend) return FALSE;
  HDC blendDc = CreateCompatibleDC(gc->dc);
  HGDIOBJ old = SelectObject(blendDc, blend);
  // The source pixels land in the DIB first and are copied out with their alpha bytes. The same
  // DIB is then overwritten with the destination area they will blend over.
  BitBlt(blendDc, 0, 0, sw, sh, source, sx, sy, SRCCOPY);
  size_t size = static_cast<size_t>(sw) * sh * 4;
  std::vector<uint8_t> image(bits, bits + size);
  // The destination is read at the source size, not the destination size.
  BitBlt(blendDc, 0, 0, sw, sh, gc->dc, dx, dy, SRCCOPY);
  for (size_t i = 0; i < size; i += 4) {
    int a = image[i + 3];
    for (int c = 0; c < 3; ++c) {
      int fg = image[i + c], bg = bits[i + c];
      // Each colour byte moves from the destination toward the source by alpha: a 128, fg 200, bg
      // 100 gives 100 + 128 * 100 / 255 = 150. Alpha 255 gives fg, and 0 leaves bg.
      bits[i + c] = static_cast<uint8_t>(bg + a * (fg - bg) / 255);
    }
  }
  // When stretching, the blended block is scaled with the given raster operation; otherwise it is
  // copied at the source size.
  BOOL done = stretch ? StretchBlt(gc->dc, dx, dy, dw, dh, blendDc, 0, 0, sw, sh, rop)
                      : BitBlt(gc->dc, dx, dy, sw, sh, blendDc, 0, 0, SRCCOPY);
  SelectObject(blendDc, old);
  DeleteDC(blendDc);
  DeleteObject(blend);
  return done;
}

// Builds the one-bit mask of the image's transparent pixels (1 = transparent).
HBITMAP buildMask(Image* image, HDC source, int sx, int sy, int sw, int sh, HDC& maskDc, HGDIOBJ& maskOld) {
  HBITMAP mask = CreateBitmap(sw, sh, 1, 1, nullptr);
  if (!mask) return nullptr;
  maskDc = CreateCompatibleDC(nullptr);
  maskOld = SelectObject(maskDc, mask);
  COLORREF oldBackground;
  // When GDI copies colour into a one-bit bitmap, pixels matching the source DC's background
  // colour become 1 and all others 0. Both branches arrange for that colour to be exactly the
  // transparent one.
  if (!image->direct) {
    // For a palette image, every table entry is made black except the transparent index, which is
    // made white. With white as background, only that index becomes 1, and an index outside the
    // table marks nothing.
    RGBQUAD saved[256], blackout[256] = {};
    UINT n = GetDIBColorTable(source, 0, 256, saved);
    if (image->transparentIndex >= 0 && static_cast<UINT>(image->transparentIndex) < n)
      blackout[image->transparentIndex] = RGBQUAD{255, 255, 255, 0};
    SetDIBColorTable(source, 0, n, blackout);
    oldBackground = SetBkColor(source, RGB(255, 255, 255));
    BitBlt(maskDc, 0, 0, sw, sh, source, sx, sy, SRCCOPY);
    // The real colour table is put back at once, so the image itself is unchanged.
    SetDIBColorTable(source, 0, n, saved);
  } else {
    // A direct-colour image needs no table change: its transparent colour becomes the background,
    // so pixels of that colour become 1.
    oldBackground = SetBkColor(source, static_cast<COLORREF>(image->transparentColour));
    BitBlt(maskDc, 0, 0, sw, sh, source, sx, sy, SRCCOPY);
  }
  SetBkColor(source, oldBackground);
  return mask;
}

BOOL drawTransparent(Graphics* gc, Image* image, HDC source, int sx, int sy, int sw, int sh, int dx, int dy, int dw,
                     int dh) {
  HDC maskDc = nullptr;
  HGDIOBJ maskOld = nullptr;
  HBITMAP mask = buildMask(image, source, sx, sy, sw, sh, maskDc, maskOld);
  if (!mask) return FALSE;
  BOOL done = FALSE;
  HBITMAP scene = CreateCompatibleBitmap(gc->dc, dw, dh);
  if (scene) {
    HDC sceneDc = CreateCompatibleDC(gc->dc);
    HGDIOBJ sceneOld = SelectObject(sceneDc, scene);
    // The composite is built off-screen from the destination. After XOR with the source, the mask
    // AND clears opaque pixels to 0 and keeps transparent ones as destination XOR source. The
    // second XOR then leaves the source where opaque and the destination where transparent.
    BitBlt(sceneDc, 0, 0, dw, dh, gc->dc, dx, dy, SRCCOPY);
    StretchBlt(sceneDc, 0, 0, dw, dh, source, sx, sy, sw, sh, SRCINVERT);
    // The mask's 1 bits map to the fresh DC's white background and its 0 bits to its black text
    // colour, which is what makes the AND keep or clear.
    StretchBlt(sceneDc, 0, 0, dw, dh, maskDc, 0, 0, sw, sh, SRCAND);
    StretchBlt(sceneDc, 0, 0, dw, dh, source, sx, sy, sw, sh, SRCINVERT);
    // Only this final copy touches the target, so the intermediate states never show.
    done = BitBlt(gc->dc, dx, dy, dw, dh, sceneDc, 0, 0, SRCCOPY);
    SelectObject(sceneDc, sceneOld);
    DeleteDC(sceneDc);
    DeleteObject(scene);
  }
  SelectObject(maskDc, maskOld);
  DeleteDC(maskDc);
  DeleteObject(mask);
  return done;
}

// Draws the source rectangle of the image at the destination rectangle; `region` is the
// stretching form (no clip test, no failure reported).
void drawImage(JNIEnv* env, Graphics* gc, Image* image, int sx, int sy, int sw, int sh, int dx, int dy, int dw,
               int dh, bool region) {
  ErrorState error{};
  Drawing drawing(gc);
  // The plain form returns early, drawing nothing, when the destination rectangle misses the clip
  // box.
  if (!region) {
    RECT clip;
    if (GetClipBox(gc->dc, &clip) == ERROR) {
      Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Error getting clipping area");
      HVL_REPORT(env, "Graphics_DrawImage", error);
      return;
    }
    RECT area{dx, dy, dx + dw, dy + dh}, meet;
    if (!IntersectRect(&meet, &area, &clip)) return;
  }
  // An empty source or destination draws nothing; a negative destination size is passed on to the
  // blit as it is.
  if (sw <= 0 || sh <= 0 || dw == 0 || dh == 0) return;
  DIBSECTION info{};
  if (!hvlImageInfo(image, info)) return;
  // The image lock is held over the whole blit, from hvlImageRelease before the bitmap enters the
  // source DC to hvlImageRestore after it leaves. imageBegin takes the same lock.
  EnterCriticalSection(&image->lock);
  hvlImageRelease(image);
  HDC source = CreateCompatibleDC(gc->dc);
  HGDIOBJ sourceOld = SelectObject(source, image->bitmap);
  // In XOR mode the image is inverted onto the target instead of copied.
  DWORD rop = isXor(gc) ? SRCINVERT : SRCCOPY;
  // Only the region form stretches, and only when the sizes differ.
  bool stretch = region && (sw != dw || sh != dh);
  BOOL done;
  // A transparent colour of -1 means none. Then a 32-bit image is alpha-blended and any other is
  // copied or stretched directly.
  if (image->transparentColour == -1) {
    if (info.dsBm.bmBitsPixel == 32) {
      done = drawAlpha(gc, source, sx, sy, sw, sh, dx, dy, dw, dh, rop, region);
    } else if (stretch) {
      done = StretchBlt(gc->dc, dx, dy, dw, dh, source, sx, sy, sw, sh, rop);
    } else {
      done = BitBlt(gc->dc, dx, dy, sw, sh, source, sx, sy, rop);
    }
  } else {
    // The plain form composites at source size, the region form at destination size.
    done = drawTransparent(gc, image, source, sx, sy, sw, sh, dx, dy, region ? dw : sw, region ? dh : sh);
  }
  SelectObject(source, sourceOld);
  DeleteDC(source);
  hvlImageRestore(image);
  LeaveCriticalSection(&image->lock);
  // Only the plain form reports a failed blit.
  if (!done && !region) {
    Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to complete blitting operation");
    HVL_REPORT(env, "Graphics_DrawImage", error);
  }
}

}  // namespace

// ---- Contexts --------------------------------------------------------------------------------------

Graphics* hvlGraphicsNew(HDC dc, Image* image, const RECT& baseClip, ErrorState* error) {
  auto* gc = static_cast<Graphics*>(hvlAllocate(sizeof(Graphics)));
  if (!gc) {
    Win32Error_SetError(error, HVL_ERROR_NO_MEMORY, u"Unable to allocate enough memory for device context");
    return nullptr;
  }
  // The base clip becomes the DC's clip region; SelectClipRgn takes a copy, so the region is
  // deleted at once. It stays the bound of later SetClipping calls.
  if (HRGN clip = CreateRectRgnIndirect(&baseClip)) {
    SelectClipRgn(dc, clip);
    DeleteObject(clip);
  }
  LOGPEN pen{};
  // The description starts from the DC's current pen, so the first SetForeground or SetLineWidth
  // keeps its style and its other field.
  if (GetObjectW(GetCurrentObject(dc, OBJ_PEN), sizeof pen, &pen)) {
    gc->pen = PenDescription{static_cast<int32_t>(pen.lopnStyle), pen.lopnWidth.x, pen.lopnColor};
  }
  gc->dc = dc;
  gc->baseClip = baseClip;
  gc->image = image;
  // Image contexts lock the image and select its bitmap around each draw; window contexts do
  // nothing.
  gc->begin = image ? imageBegin : nothing;
  gc->end = image ? imageEnd : nothing;
  return gc;
}

Graphics* hvlImageGraphicsNew(Image* image, ErrorState* error) {
  jint width = 0, height = 0;
  // The base clip covers the whole image, so its size is needed first.
  _Image_GetSize(image, &width, &height, error);
  if (error->code) return nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) {
    Win32Error_SetError(error, static_cast<jint>(GetLastError()), u"Unable to create device context");
    return nullptr;
  }
  // The DC's default bitmap is what the image's bitmap displaces there (recorded when the
  // context first draws); the bitmap used to learn it is not kept.
  HBITMAP probe = CreateCompatibleBitmap(dc, 0, 0);
  if (probe) {
    HGDIOBJ fallback = SelectObject(dc, probe);
    SelectObject(dc, fallback);
    DeleteObject(probe);
  }
  Graphics* gc = hvlGraphicsNew(dc, image, RECT{0, 0, width, height}, error);
  // The DC is deleted if the record cannot be made, so a failed call leaves no DC behind.
  if (!gc) DeleteDC(dc);
  return gc;
}

extern "C" JNIEXPORT jint JNICALL Java_com_zel_hvl_r7tx_OS_Image_1NewGraphics(JNIEnv* env, jclass, jint handle) {
  ErrorState error{};
  Graphics* gc = hvlImageGraphicsNew(hvlRecord<Image>(handle), &error);
  HVL_REPORT(env, "Image_NewGraphics", error);
  // Any error is reported first; a failed context gives handle 0.
  return gc ? hvlHandle(gc) : 0;
}

// ---- State ---------------------------------------------------------------------------------------

GRAPHICS_NATIVE(void, r7tx, Dispose)(JNIEnv*, jclass, jint handle) {
  Graphics* gc = hvlRecord<Graphics>(handle);
  if (!gc) return;
  if (gc->dc) {
    // The DC's original pen and brush go back in, and what they displace, the context's own, is
    // deleted.
    if (gc->initialPen) DeleteObject(SelectObject(gc->dc, gc->initialPen));
    if (gc->initialBrush) DeleteObject(SelectObject(gc->dc, gc->initialBrush));
    if (Image* image = gc->image) {
      EnterCriticalSection(&image->lock);
      // Only when this DC still holds the image's bitmap is the displaced object put back and the
      // holder cleared, under the lock imageBegin uses.
      if (image->holder == gc->dc) {
        SelectObject(gc->dc, image->displaced);
        image->holder = nullptr;
        image->displaced = nullptr;
      }
      LeaveCriticalSection(&image->lock);
      // An image context's memory DC is deleted; a window context's DC is released to the window
      // it belongs to.
      DeleteDC(gc->dc);
    } else {
      ReleaseDC(WindowFromDC(gc->dc), gc->dc);
    }
  }
  hvlFree(gc);
}

GRAPHICS_NATIVE(void, r7tx, SetForeground)(JNIEnv* env, jclass, jint handle, jint colourHandle) {
  Graphics* gc = hvlRecord<Graphics>(handle);
  Color* colour = hvlRecord<Color>(colourHandle);
  ErrorState error{};
  // The text colour follows the foreground too; it serves text and the end pixel drawn by
  // drawLine.
  SetTextColor(gc->dc, colour->colour);
  COLORREF previous = gc->pen.colour;
  gc->pen.colour = colour->colour;
  // A failed pen rolls the description back so it still matches the pen in the DC.
  if (!makePen(gc, &error)) gc->pen.colour = previous;
  HVL_REPORT(env, "Graphics_SetForeground", error);
}

GRAPHICS_NATIVE(void, r7tx, SetLineWidth)(JNIEnv* env, jclass, jint handle, jint width) {
  Graphics* gc = hvlRecord<Graphics>(handle);
  // An unchanged width makes no new pen.
  if (width == gc->pen.width) return;
  ErrorState error{};
  int32_t previous = gc->pen.width;
  gc->pen.width = width;
  if (!makePen(gc, &error)) gc->pen.width = previous;
  HVL_REPORT(env, "Graphics_SetLineWidth", error);
}

GRAPHICS_NATIVE(void, r7tx, SetBackground)(JNIEnv* env, jclass, jint handle, jint colourHandle) {
  Graphics* gc = hvlRecord<Graphics>(handle);
  Color* colour = hvlRecord<Color>(colourHandle);
  ErrorState error{};
  // The background colour serves opaque text, and the brush made from it is what the fills paint
  // with.
  if (SetBkColor(gc->dc, colour->colour) == CLR_INVALID) {
    Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Error in setting background color");
  } else if (HBRUSH brush = CreateSolidBrush(colour->colour)) {
    selectOwn(gc, brush, gc->initialBrush);
  } else {
    Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Error creating new background brush");
  }
  HVL_REPORT(env, "Graphics_SetBackground", error);
}

GRAPHICS_NATIVE(void, r7tx, SetFont)(JNIEnv* env, jclass, jint handle, jint fontHandle) {
  Graphics* gc = hvlRecord<Graphics>(handle);
  Font* font = hvlRecord<Font>(fontHandle);
  // A null font selects the stock system font.
  HGDIOBJ object = font ? static_cast<HGDIOBJ>(font->font) : GetStockObject(SYSTEM_FONT);
  if (!SelectObject(gc->dc, object)) {
    ErrorState error{};
    Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to select new font into device context");
    HVL_REPORT(env, "Graphics_SetFont", error);
  }
}

namespace {

void clipTo(JNIEnv* env, Graphics* gc, const RECT& area, const char* name) {
  ErrorState error{};
  HRGN region = CreateRectRgnIndirect(&area);
  if (!region) {
    Win32Error_SetError(&error, HVL_ERROR_FAILED, u"Unable to create clip region");
  } else {
    if (SelectClipRgn(gc->dc, region) == ERROR) Win32Error_SetError(&error, HVL_ERROR_FAILED, u"Unable to select clip region");
    // SelectClipRgn copies the region, so it is deleted whether or not the selection worked.
    DeleteObject(region);
  }
  HVL_REPORT(env, name, error);
}

}  // namespace

GRAPHICS_NATIVE(void, r7tx, SetClipping)(JNIEnv* env, jclass, jint handle, jint x, jint y, jint width, jint height) {
  Graphics* gc = hvlRecord<Graphics>(handle);
  // A clip reaching past the base clip is cut to it: base 0,0 to 100,100 and a request at 50,50
  // sized 100 gives 50,50 to 100,100.
  RECT wanted{x, y, x + width, y + height}, area;
  IntersectRect(&area, &wanted, &gc->baseClip);  // empty when they do not meet
  clipTo(env, gc, area, "Graphics_SetClipping");
}

GRAPHICS_NATIVE(void, eswt, ClearClipping)(JNIEnv* env, jclass, jint handle) {
  Graphics* gc = hvlRecord<Graphics>(handle);
  // Clearing returns to the base clip, not to no clip at all.
  clipTo(env, gc, gc->baseClip, "Graphics_ClearClipping");
}

GRAPHICS_NATIVE(void, eswt, SetXORMode)(JNIEnv*, jclass, jint handle, jboolean on) {
  SetROP2(hvlRecord<Graphics>(handle)->dc, on ? xorMix : copyMix);
}

GRAPHICS_NATIVE(void, eswt, SetLineNodeStyle)(JNIEnv*, jclass, jint, jint, jint, jint) {}

// ---- Outlines ------------------------------------------------------------------------------------

GRAPHICS_NATIVE(void, r7tx, DrawLine)(JNIEnv*, jclass, jint handle, jint x1, jint y1, jint x2, jint y2) {
  Graphics* gc = hvlRecord<Graphics>(handle);
  Drawing drawing(gc);
  drawLine(gc, x1, y1, x2, y2);
}

GRAPHICS_NATIVE(void, r7tx, DrawRectangle)(JNIEnv*, jclass, jint handle, jint x, jint y, jint width, jint height) {
  Graphics* gc = hvlRecord<Graphics>(handle);
  Drawing drawing(gc);
  // A hollow brush leaves the inside untouched, so only the pen outline is drawn.
  withObjects(gc, nullptr, GetStockObject(HOLLOW_BRUSH), [&] { Rectangle(gc->dc, x, y, x + width, y + height); });
}

GRAPHICS_NATIVE(void, r7tx, DrawOval)(JNIEnv*, jclass, jint handle, jint x, jint y, jint width, jint height) {
  Graphics* gc = hvlRecord<Graphics>(handle);
  Drawing drawing(gc);
  withObjects(gc, nullptr, GetStockObject(HOLLOW_BRUSH), [&] { Ellipse(gc->dc, x, y, x + width, y + height); });
}

GRAPHICS_NATIVE(void, r7tx, DrawPolygon)(JNIEnv* env, jclass, jint handle, jintArray coordinates, jint count) {
  Graphics* gc = hvlRecord<Graphics>(handle);
  Drawing drawing(gc);
  std::vector<POINT> points;
  if (!readPoints(env, coordinates, count, points)) return;
  withObjects(gc, nullptr, GetStockObject(HOLLOW_BRUSH),
              [&] { Polygon(gc->dc, points.data(), static_cast<int>(points.size())); });
}

GRAPHICS_NATIVE(void, r7tx, DrawPolyline)(JNIEnv* env, jclass, jint handle, jintArray coordinates, jint count) {
  Graphics* gc = hvlRecord<Graphics>(handle);
  Drawing drawing(gc);
  std::vector<POINT> points;
  if (!readPoints(env, coordinates, count, points)) return;
  Polyline(gc->dc, points.data(), static_cast<int>(points.size()));
}

GRAPHICS_NATIVE(void, r7tx, DrawArc)(JNIEnv*, jclass, jint handle, jint x, jint y, jint width, jint height,
                                     jint start, jint arc) {
  // The empty case is tested before the image lock is taken; drawArc tests it again for its other
  // callers.
  if (width == 0 || height == 0 || arc == 0) return;
  Graphics* gc = hvlRecord<Graphics>(handle);
  Drawing drawing(gc);
  drawArc(gc, x, y, width, height, start, arc);
}

GRAPHICS_NATIVE(void, r7tx, DrawRoundRectangle)(JNIEnv*, jclass, jint handle, jint x, jint y, jint width,
                                                jint height, jint arcWidth, jint arcHeight) {
  Graphics* gc = hvlRecord<Graphics>(handle);
  Drawing drawing(gc);
  if (width == 0 || height == 0) return;
  if (arcWidth == 0 || arcHeight == 0) {
    withObjects(gc, nullptr, GetStockObject(HOLLOW_BRUSH), [&] { Rectangle(gc->dc, x, y, x + width, y + height); });
    return;
  }
  normalise(x, y, width, height);
  // Corner arcs are clamped to the box: arcWidth 300 on width 100 gives e 100, and the horizontal
  // edges are then skipped because the arcs meet.
  int e = std::min(std::abs(arcWidth), width), f = std::min(std::abs(arcHeight), height);
  // Edges run along the last pixel inside the box. With x 0, y 0, size 100 by 50 and arcs 20 by
  // 10, the top and bottom edges run x 10 to 89 and the sides y 5 to 44.
  int right = x + width - 1, bottom = y + height - 1;
  if (e < width) {
    drawLine(gc, x + e / 2, y, right - e / 2, y);
    drawLine(gc, x + e / 2, bottom, right - e / 2, bottom);
  }
  if (f < height) {
    drawLine(gc, x, y + f / 2, x, bottom - f / 2);
    drawLine(gc, right, y + f / 2, right, bottom - f / 2);
  }
  // Corners are drawn top-left 90 to 180, top-right 0 to 90, bottom-right -90 to 0 and bottom-left
  // 180 to 270, each in an e-by-f box. The right and bottom ones start at right - e and bottom -
  // f.
  drawArc(gc, x, y, e, f, 90, 90);
  drawArc(gc, right - e, y, e, f, 0, 90);
  drawArc(gc, right - e, bottom - f, e, f, 0, -90);
  drawArc(gc, x, bottom - f, e, f, 180, 90);
}

// ---- Fills ----------------------------------------------------------------------------------------

GRAPHICS_NATIVE(void, r7tx, FillRectangle)(JNIEnv* env, jclass, jint handle, jint x, jint y, jint width, jint height) {
  Graphics* gc = hvlRecord<Graphics>(handle);
  ErrorState error{};
  {
    Drawing drawing(gc);
    // PatBlt paints with the brush SetBackground selected; XOR mode inverts with it instead.
    if (!PatBlt(gc->dc, x, y, width, height, isXor(gc) ? PATINVERT : PATCOPY)) {
      Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to complete blitting operation");
    }
  }
  // The error is reported after the drawing scope closes, so an image lock is released first.
  HVL_REPORT(env, "Graphics_FillRectangle", error);
}

GRAPHICS_NATIVE(void, r7tx, FillOval)(JNIEnv*, jclass, jint handle, jint x, jint y, jint width, jint height) {
  Graphics* gc = hvlRecord<Graphics>(handle);
  Drawing drawing(gc);
  // A null pen drops the outline, so only the background brush fills.
  withObjects(gc, GetStockObject(NULL_PEN), nullptr, [&] { Ellipse(gc->dc, x, y, x + width, y + height); });
}

GRAPHICS_NATIVE(void, r7tx, FillPolygon)(JNIEnv* env, jclass, jint handle, jintArray coordinates, jint count) {
  Graphics* gc = hvlRecord<Graphics>(handle);
  Drawing drawing(gc);
  std::vector<POINT> points;
  if (!readPoints(env, coordinates, count, points)) return;
  withObjects(gc, GetStockObject(NULL_PEN), nullptr,
              [&] { Polygon(gc->dc, points.data(), static_cast<int>(points.size())); });
}

GRAPHICS_NATIVE(void, r7tx, FillRoundRectangle)(JNIEnv*, jclass, jint handle, jint x, jint y, jint width,
                                                jint height, jint arcWidth, jint arcHeight) {
  Graphics* gc = hvlRecord<Graphics>(handle);
  Drawing drawing(gc);
  withObjects(gc, GetStockObject(NULL_PEN), nullptr,
              [&] { RoundRect(gc->dc, x, y, x + width, y + height, arcWidth, arcHeight); });
}

GRAPHICS_NATIVE(void, r7tx, FillArc)(JNIEnv* env, jclass, jint handle, jint x, jint y, jint width, jint height,
                                     jint start, jint arc) {
  Graphics* gc = hvlRecord<Graphics>(handle);
  ErrorState error{};
  {
    Drawing drawing(gc);
    normalise(x, y, width, height);
    // The box is tested against the clip before any points are built; an area outside the clip
    // draws nothing.
    RECT clip, box{x, y, x + width, y + height}, meet;
    if (GetClipBox(gc->dc, &clip) == ERROR) {
      Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Error getting clipping area");
    } else if (IntersectRect(&meet, &box, &clip) && width != 0 && height != 0 && arc != 0) {
      std::vector<POINT> points = arcPoints(x, y, width, height, start, arc);
      // Less than a full turn is closed through the centre at both ends into a pie: a 90-degree
      // arc gives 91 points plus 2, so 93 vertices. A full turn uses the outline alone.
      if (std::abs(arc) < 360) {
        // The centre is doubled and halved like the arc points, so both round alike.
        POINT centre{(2 * x + width) >> 1, (2 * y + height) >> 1};
        points.insert(points.begin(), centre);
        points.push_back(centre);
      }
      withObjects(gc, GetStockObject(NULL_PEN), nullptr,
                  [&] { Polygon(gc->dc, points.data(), static_cast<int>(points.size())); });
    }
  }
  HVL_REPORT(env, "Graphics_FillArc", error);
}

GRAPHICS_NATIVE(void, eswt, FillBackground)(JNIEnv*, jclass, jint handle, jint colourHandle, jint x, jint y,
                                            jint width, jint height) {
  Graphics* gc = hvlRecord<Graphics>(handle);
  Color* colour = hvlRecord<Color>(colourHandle);
  Drawing drawing(gc);
  // The colour's brush is made on first use and kept on the colour record, and Color_Dispose
  // deletes it.
  if (!colour->brush) colour->brush = CreateSolidBrush(colour->colour);
  if (!colour->brush) return;
  // Selected only for this blit, so the context's own background brush comes back after it; XOR
  // mode is not applied.
  HGDIOBJ old = SelectObject(gc->dc, colour->brush);
  PatBlt(gc->dc, x, y, width, height, PATCOPY);
  SelectObject(gc->dc, old);
}

GRAPHICS_NATIVE(void, eswt, CopyArea)(JNIEnv*, jclass, jint handle, jint sx, jint sy, jint width, jint height,
                                      jint dx, jint dy) {
  Graphics* gc = hvlRecord<Graphics>(handle);
  Drawing drawing(gc);
  // Source and target are the same DC.
  BitBlt(gc->dc, dx, dy, width, height, gc->dc, sx, sy, SRCCOPY);
}

// ---- Text ------------------------------------------------------------------------------------------

GRAPHICS_NATIVE(void, r7tx, DrawString)(JNIEnv* env, jclass, jint handle, jstring string, jint x, jint y, jint flags) {
  Graphics* gc = hvlRecord<Graphics>(handle);
  JavaText text;
  hvlJavaTextOpen(text, env, string);
  if (text.failed || !text.text) {
    hvlJavaTextClose(text);
    return;
  }
  Drawing drawing(gc);
  HDC dc = gc->dc;
  // Flag bits: 1 wraps at words, otherwise one line; 2 expands tabs; 4 keeps ampersand prefix
  // handling; 8 leaves the background unpainted.
  UINT format = ((flags & 1) ? DT_WORDBREAK : DT_SINGLELINE) | ((flags & 2) ? DT_EXPANDTABS : 0) |
                ((flags & 4) ? 0 : DT_NOPREFIX);
  bool transparent = flags & 8;
  RECT layout{x, y, 0x6FFFFFF, 0x6FFFFFF};
  int oldMode = SetBkMode(dc, transparent ? TRANSPARENT : OPAQUE);
  // Outside XOR mode the text draws directly with the DC's colours.
  if (!isXor(gc)) {
    DrawTextW(dc, text.text, -1, &layout, format);
  } else if (!transparent) {
    // XOR mode with an opaque background draws in foreground XOR background, with the foreground
    // restored right after.
    COLORREF foreground = GetTextColor(dc);
    SetTextColor(dc, foreground ^ GetBkColor(dc));
    DrawTextW(dc, text.text, -1, &layout, format);
    SetTextColor(dc, foreground);
  } else {
    // Transparent XOR mode measures the text, draws it in the text colour on a black bitmap with
    // the context's font, then XORs that onto the target. Black leaves the target unchanged, so
    // only glyph pixels flip; empty text makes no bitmap and draws nothing.
    RECT size = layout;
    DrawTextW(dc, text.text, -1, &size, format | DT_CALCRECT);
    int width = size.right - size.left, height = size.bottom - size.top;
    HDC memory = CreateCompatibleDC(dc);
    HBITMAP bitmap = width > 0 && height > 0 ? CreateCompatibleBitmap(dc, width, height) : nullptr;
    if (memory && bitmap) {
      HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
      PatBlt(memory, 0, 0, width, height, BLACKNESS);
      SetBkMode(memory, TRANSPARENT);
      SetTextColor(memory, GetTextColor(dc));
      HGDIOBJ oldFont = SelectObject(memory, GetCurrentObject(dc, OBJ_FONT));
      RECT inner{0, 0, 0x7FFF, 0x7FFF};
      DrawTextW(memory, text.text, -1, &inner, format);
      BitBlt(dc, x, y, width, height, memory, 0, 0, SRCINVERT);
      SelectObject(memory, oldFont);
      SelectObject(memory, oldBitmap);
    }
    if (bitmap) DeleteObject(bitmap);
    if (memory) DeleteDC(memory);
  }
  // The background mode is put back on every branch before the text is closed.
  SetBkMode(dc, oldMode);
  hvlJavaTextClose(text);
}

// ---- Images ------------------------------------------------------------------------------------------

GRAPHICS_NATIVE(void, r7tx, DrawImage)(JNIEnv* env, jclass, jint handle, jint imageHandle, jint x, jint y) {
  Graphics* gc = hvlRecord<Graphics>(handle);
  Image* image = hvlRecord<Image>(imageHandle);
  ErrorState error{};
  jint width = 0, height = 0;
  // The whole image is drawn at its own size at x, y, in the plain form with its clip test and
  // error report.
  _Image_GetSize(image, &width, &height, &error);
  if (error.code) {
    HVL_REPORT(env, "Graphics_DrawImage", error);
    return;
  }
  drawImage(env, gc, image, 0, 0, width, height, x, y, width, height, false);
}

GRAPHICS_NATIVE(void, eswt, DrawImageRegion)(JNIEnv* env, jclass, jint handle, jint imageHandle, jint sx, jint sy,
                                             jint sw, jint sh, jint dx, jint dy, jint dw, jint dh) {
  // The region form stretches the source rectangle to the destination and reports no failure.
  drawImage(env, hvlRecord<Graphics>(handle), hvlRecord<Image>(imageHandle), sx, sy, sw, sh, dx, dy, dw, dh, true);
}

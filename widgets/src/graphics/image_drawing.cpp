// Drawing images: plain, stretched, blended by their alpha or with a transparent colour.
#include <vector>

#include "graphics/drawing.h"
#include "images/images.h"

namespace {

// Makes a 32-bit DIB section that the caller reads and writes through bits; on failure it returns
// null and bits is left null.
HBITMAP topDown32(int width, int height, uint8_t** bits) {
  BITMAPINFO info{};
  // The negative height makes the rows top-down, so byte 0 is the top-left pixel and each row is
  // width * 4 bytes with no padding.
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
  // The buffer first holds the source rectangle and then the target behind it, so it is sized sw
  // by sh in both cases.
  HBITMAP blend = topDown32(sw, sh, &bits);
  if (!blend) return FALSE;
  HDC blendDc = CreateCompatibleDC(gc->dc);
  HGDIOBJ old = SelectObject(blendDc, blend);
  BitBlt(blendDc, 0, 0, sw, sh, source, sx, sy, SRCCOPY);
  size_t size = static_cast<size_t>(sw) * sh * 4;
  // The source pixels are copied out here because the next blit overwrites the same buffer with
  // the target's pixels; byte 3 of each pixel is its alpha.
  std::vector<uint8_t> image(bits, bits + size);
  BitBlt(blendDc, 0, 0, sw, sh, gc->dc, dx, dy, SRCCOPY);
  for (size_t i = 0; i < size; i += 4) {
    int a = image[i + 3];
    for (int c = 0; c < 3; ++c) {
      int fg = image[i + c], bg = bits[i + c];
      // For a = 128, fg = 200 and bg = 100 the byte becomes 100 + 12800 / 255 = 150; a = 0 keeps
      // the target and a = 255 gives the source.
      bits[i + c] = static_cast<uint8_t>(bg + a * (fg - bg) / 255);
    }
  }
  // When stretching, the blended sw by sh rectangle is scaled to dw by dh with the context's
  // raster operation.
  BOOL done = stretch ? StretchBlt(gc->dc, dx, dy, dw, dh, blendDc, 0, 0, sw, sh, rop)
                      : BitBlt(gc->dc, dx, dy, sw, sh, blendDc, 0, 0, SRCCOPY);
  SelectObject(blendDc, old);
  DeleteDC(blendDc);
  DeleteObject(blend);
  return done;
}

// Builds the one-bit mask of the image's transparent pixels (1 = transparent).
HBITMAP buildMask(Image* image, HDC source, int sx, int sy, int sw, int sh, HDC& maskDc, HGDIOBJ& maskOld) {
  // The mask has the source rectangle's size. maskDc and maskOld are set only when the mask is
  // made, and the caller must restore and delete all three.
  HBITMAP mask = CreateBitmap(sw, sh, 1, 1, nullptr);
  if (!mask) return nullptr;
  maskDc = CreateCompatibleDC(nullptr);
  maskOld = SelectObject(maskDc, mask);
  COLORREF oldBackground;
  // Blitting colour into a one-bit bitmap turns pixels equal to the source DC's background colour
  // into 1 and all others into 0, so each branch makes only the transparent pixels match.
  if (!image->direct) {
    RGBQUAD saved[256], blackout[256] = {};
    UINT n = GetDIBColorTable(source, 0, 256, saved);
    // Every palette entry becomes black except the transparent one, which becomes white; an index
    // outside the table leaves all entries black, so no pixel counts as transparent.
    if (image->transparentIndex >= 0 && static_cast<UINT>(image->transparentIndex) < n)
      blackout[image->transparentIndex] = RGBQUAD{255, 255, 255, 0};
    SetDIBColorTable(source, 0, n, blackout);
    oldBackground = SetBkColor(source, RGB(255, 255, 255));
    BitBlt(maskDc, 0, 0, sw, sh, source, sx, sy, SRCCOPY);
    // The palette is put back before anything else draws from the source.
    SetDIBColorTable(source, 0, n, saved);
  } else {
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
    BitBlt(sceneDc, 0, 0, dw, dh, gc->dc, dx, dy, SRCCOPY);
    // A fresh DC's default colours turn mask bit 1 into white and 0 into black. Where the mask is
    // 1 the two XORs cancel and leave the target; where it is 0 the AND clears the pixel, so the
    // second XOR leaves the source.
    StretchBlt(sceneDc, 0, 0, dw, dh, source, sx, sy, sw, sh, SRCINVERT);
    StretchBlt(sceneDc, 0, 0, dw, dh, maskDc, 0, 0, sw, sh, SRCAND);
    StretchBlt(sceneDc, 0, 0, dw, dh, source, sx, sy, sw, sh, SRCINVERT);
    // Composing in sceneDc and copying once means the target only ever receives the finished
    // picture; done reflects this last copy.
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
  if (!region) {
    RECT clip;
    if (GetClipBox(gc->dc, &clip) == ERROR) {
      Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Error getting clipping area");
      HVL_REPORT(env, "Graphics_DrawImage", error);
      return;
    }
    RECT area{dx, dy, dx + dw, dy + dh}, meet;
    // A destination that misses the clip box is skipped without any error.
    if (!IntersectRect(&meet, &area, &clip)) return;
  }
  // A non-positive source size or a zero destination size draws nothing; a negative destination
  // size still goes on to drawing.
  if (sw <= 0 || sh <= 0 || dw == 0 || dh == 0) return;
  DIBSECTION info{};
  if (!hvlImageInfo(image, info)) return;
  // The lock is held until the source DC is gone, with hvlImageRelease and hvlImageRestore paired
  // around the selection of image->bitmap.
  EnterCriticalSection(&image->lock);
  hvlImageRelease(image);
  HDC source = CreateCompatibleDC(gc->dc);
  HGDIOBJ sourceOld = SelectObject(source, image->bitmap);
  // Under the context's XOR mode the image is inverted onto the target instead of being copied.
  DWORD rop = isXor(gc) ? SRCINVERT : SRCCOPY;
  bool stretch = region && (sw != dw || sh != dh);
  BOOL done;
  if (image->transparentColour == -1) {
    if (info.dsBm.bmBitsPixel == 32) {
      // A 32-bit image goes through the alpha blend, which stretches whenever the region form is
      // used, even at equal sizes.
      done = drawAlpha(gc, source, sx, sy, sw, sh, dx, dy, dw, dh, rop, region);
    } else if (stretch) {
      done = StretchBlt(gc->dc, dx, dy, dw, dh, source, sx, sy, sw, sh, rop);
    } else {
      done = BitBlt(gc->dc, dx, dy, sw, sh, source, sx, sy, rop);
    }
  } else {
    // The plain form draws a transparent image at its source size.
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

// ---- Images ------------------------------------------------------------------------------------------

GRAPHICS_NATIVE(void, r7tx, DrawImage)(JNIEnv* env, jclass, jint handle, jint imageHandle, jint x, jint y) {
  keepInRange({&x, &y});
  Graphics* gc = contextOrReport(env, handle, "Graphics_DrawImage");
  if (!gc) return;
  Image* image = hvlImageOrReport(env, imageHandle, "Graphics_DrawImage");
  if (!image) return;
  ErrorState error{};
  jint width = 0, height = 0;
  // The whole image is drawn at its own size, so its size is read first and any failure is
  // reported.
  _Image_GetSize(image, &width, &height, &error);
  if (error.code) {
    HVL_REPORT(env, "Graphics_DrawImage", error);
    return;
  }
  drawImage(env, gc, image, 0, 0, width, height, x, y, width, height, false);
}

GRAPHICS_NATIVE(void, eswt, DrawImageRegion)(JNIEnv* env, jclass, jint handle, jint imageHandle, jint sx, jint sy,
                                             jint sw, jint sh, jint dx, jint dy, jint dw, jint dh) {
  keepInRange({&sx, &sy, &sw, &sh, &dx, &dy, &dw, &dh});
  Graphics* gc = contextOrReport(env, handle, "Graphics_DrawImageRegion");
  // The image is looked up only once the context is found, so at most one failure is reported.
  Image* image = gc ? hvlImageOrReport(env, imageHandle, "Graphics_DrawImageRegion") : nullptr;
  if (image) drawImage(env, gc, image, sx, sy, sw, sh, dx, dy, dw, dh, true);
}

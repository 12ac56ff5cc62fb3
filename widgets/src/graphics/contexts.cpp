// Graphics contexts: making one on a control's or an image's device context, the drawing state
// Java sets on it (colours, line width, font, clipping, XOR mode), and disposing of it. Outlines
// are drawn with a pen in the foreground colour, areas are filled with a brush in the background
// colour.
#include "graphics/drawing.h"
#include "images/images.h"

namespace {

// Begin and end operations for contexts on window DCs, where no image lock is needed.
void nothing(Graphics*) {}

// An image context holds the image's lock while it draws, with the image's bitmap in its DC.
void imageBegin(Graphics* gc) {
  // The image's lock is taken here and stays held until imageEnd, so begin and end must be called
  // in pairs. A GDI bitmap can be selected into only one DC at a time. So when another context's
  // DC holds it, that DC first gets back the object the bitmap displaced there. This DC then
  // records what the bitmap displaces in it.
  Image* image = gc->image;
  EnterCriticalSection(&image->lock);
  if (image->holder == gc->dc) return;
  if (image->holder) SelectObject(image->holder, image->displaced);
  image->displaced = SelectObject(gc->dc, image->bitmap);
  image->holder = gc->dc;
}

// Releases the lock that imageBegin took.
void imageEnd(Graphics* gc) { LeaveCriticalSection(&gc->image->lock); }

// Selects the context's own pen or brush: the first one displaces the DC's own, which is kept
// for disposal; later ones replace (and delete) the context's previous one.
void selectOwn(Graphics* gc, HGDIOBJ object, HGDIOBJ& initial) {
  // On the first call initial is null, so the displaced object is the DC's original and is kept
  // for Dispose. On later calls the displaced object is the context's own previous pen or brush,
  // and it is deleted.
  HGDIOBJ displaced = SelectObject(gc->dc, object);
  if (initial) DeleteObject(displaced);
  else initial = displaced;
}

// Builds a pen from gc->pen. On failure the error holds the system error and the previously
// selected pen stays in the DC.
bool makePen(Graphics* gc, ErrorState* error) {
  HPEN pen = CreatePen(gc->pen.style, gc->pen.width, gc->pen.colour);
  if (!pen) {
    Win32Error_SetError(error, static_cast<jint>(GetLastError()), u"Unable to create new pen");
    return false;
  }
  selectOwn(gc, pen, gc->initialPen);
  return true;
}

void clipTo(JNIEnv* env, Graphics* gc, const RECT& area, const char* name) {
  ErrorState error{};
  // SelectClipRgn selects a copy of the region, so the region can be deleted straight away.
  // HVL_ERROR_FAILED is negative, so the message is the fixed text alone.
  HRGN region = CreateRectRgnIndirect(&area);
  if (!region) {
    Win32Error_SetError(&error, HVL_ERROR_FAILED, u"Unable to create clip region");
  } else {
    if (SelectClipRgn(gc->dc, region) == ERROR) Win32Error_SetError(&error, HVL_ERROR_FAILED, u"Unable to select clip region");
    DeleteObject(region);
  }
  HVL_REPORT(env, name, error);
}

// Reports a handle that names nothing a native can use.
void reportInvalidHandle(JNIEnv* env, const char* name, const WCHAR* text) {
  // Uses a negative toolkit code, so the text is reported as it is, without a system message.
  ErrorState error{};
  Win32Error_SetError(&error, HVL_ERROR_FAILED, text);
  HVL_REPORT(env, name, error);
}

}  // namespace

// ---- Handles -------------------------------------------------------------------------------------

Graphics* hvlLiveGraphics(jint handle) {
  // A handle is accepted only while its record carries the live mark. Dispose clears the mark, and
  // hvlFree fills freed records with 0xDD.
  Graphics* gc = hvlRecord<Graphics>(handle);
  return gc && gc->live == hvlGraphicsLiveMark ? gc : nullptr;
}

Graphics* contextOrReport(JNIEnv* env, jint handle, const char* name) {
  Graphics* gc = hvlLiveGraphics(handle);
  if (!gc) reportInvalidHandle(env, name, u"Argument invalid: no such graphics context");
  return gc;
}

Color* colourOrReport(JNIEnv* env, jint handle, const char* name) {
  // The colour handle is checked only for being nonzero.
  Color* colour = hvlRecord<Color>(handle);
  if (!colour) reportInvalidHandle(env, name, u"Argument invalid: no colour");
  return colour;
}

bool contextAndColourOrReport(JNIEnv* env, jint handle, jint colourHandle, const char* name, Graphics*& gc,
                              Color*& colour) {
  // At most one failure is reported: when the context check fails, the colour is not looked at.
  gc = contextOrReport(env, handle, name);
  if (!gc) return false;
  colour = colourOrReport(env, colourHandle, name);
  return colour != nullptr;
}

// ---- Contexts --------------------------------------------------------------------------------------

Graphics* hvlGraphicsNew(HDC dc, Image* image, const RECT& baseClip, ErrorState* error) {
  // hvlAllocate zero-fills the record, so initialPen and initialBrush start null, and Dispose can
  // tell whether the context ever replaced them.
  auto* gc = static_cast<Graphics*>(hvlAllocate(sizeof(Graphics)));
  if (!gc) {
    Win32Error_SetError(error, HVL_ERROR_NO_MEMORY, u"Unable to allocate enough memory for device context");
    return nullptr;
  }
  // Selects the base clip into the DC. When the region cannot be made, the DC keeps its own clip
  // and no error is set.
  if (HRGN clip = CreateRectRgnIndirect(&baseClip)) {
    SelectClipRgn(dc, clip);
    DeleteObject(clip);
  }
  LOGPEN pen{};
  // The pen description starts from the DC's current pen. This lets SetForeground and SetLineWidth
  // each change one property and keep the others.
  if (GetObjectW(GetCurrentObject(dc, OBJ_PEN), sizeof pen, &pen)) {
    gc->pen = PenDescription{static_cast<int32_t>(pen.lopnStyle), pen.lopnWidth.x, pen.lopnColor};
  }
  gc->live = hvlGraphicsLiveMark;
  gc->dc = dc;
  gc->baseClip = baseClip;
  gc->image = image;
  gc->begin = image ? imageBegin : nothing;
  gc->end = image ? imageEnd : nothing;
  return gc;
}

Graphics* hvlImageGraphicsNew(Image* image, ErrorState* error) {
  // The size is learned first, so a failure here returns before any DC exists.
  jint width = 0, height = 0;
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
  // The base clip covers the whole image; a 100 by 50 image gives {0, 0, 100, 50}. When the record
  // cannot be allocated, the DC made above is deleted.
  Graphics* gc = hvlGraphicsNew(dc, image, RECT{0, 0, width, height}, error);
  if (!gc) DeleteDC(dc);
  return gc;
}

extern "C" JNIEXPORT jint JNICALL Java_com_zel_hvl_r7tx_OS_Image_1NewGraphics(JNIEnv* env, jclass, jint handle) {
  ErrorState error{};
  Image* image = hvlImageOrReport(env, handle, "Image_NewGraphics");
  // Answers 0 when the handle names no image. Otherwise any failure is reported, and the answer is
  // the new context's handle or 0.
  if (!image) return 0;
  Graphics* gc = hvlImageGraphicsNew(image, &error);
  HVL_REPORT(env, "Image_NewGraphics", error);
  return gc ? hvlHandle(gc) : 0;
}

// ---- State ---------------------------------------------------------------------------------------

GRAPHICS_NATIVE(void, r7tx, Dispose)(JNIEnv* env, jclass, jint handle) {
  // A zero handle is ignored without a report.
  if (handle == 0) return;
  Graphics* gc = contextOrReport(env, handle, "Graphics_Dispose");
  if (!gc) return;
  // The live mark is cleared first, so the handle is refused from here on.
  gc->live = 0;
  if (gc->dc) {
    // Selecting the DC's original pen or brush back returns the context's own one, which is then
    // deleted.
    if (gc->initialPen) DeleteObject(SelectObject(gc->dc, gc->initialPen));
    if (gc->initialBrush) DeleteObject(SelectObject(gc->dc, gc->initialBrush));
    // An image DC gives its bitmap back under the image's lock, and only while this DC is still
    // the holder. The DC was made by CreateCompatibleDC, so it is deleted. A window DC is released
    // to its window instead.
    if (Image* image = gc->image) {
      EnterCriticalSection(&image->lock);
      if (image->holder == gc->dc) {
        SelectObject(gc->dc, image->displaced);
        image->holder = nullptr;
        image->displaced = nullptr;
      }
      LeaveCriticalSection(&image->lock);
      DeleteDC(gc->dc);
    } else {
      ReleaseDC(WindowFromDC(gc->dc), gc->dc);
    }
  }
  hvlFree(gc);
}

GRAPHICS_NATIVE(void, r7tx, SetForeground)(JNIEnv* env, jclass, jint handle, jint colourHandle) {
  Graphics* gc;
  Color* colour;
  if (!contextAndColourOrReport(env, handle, colourHandle, "Graphics_SetForeground", gc, colour)) return;
  ErrorState error{};
  // The text colour and the pen colour both follow the foreground. When the pen cannot be made,
  // the description goes back to the old colour, but the text colour keeps the new one.
  SetTextColor(gc->dc, colour->colour);
  COLORREF previous = gc->pen.colour;
  gc->pen.colour = colour->colour;
  if (!makePen(gc, &error)) gc->pen.colour = previous;
  HVL_REPORT(env, "Graphics_SetForeground", error);
}

GRAPHICS_NATIVE(void, r7tx, SetLineWidth)(JNIEnv* env, jclass, jint handle, jint width) {
  Graphics* gc = contextOrReport(env, handle, "Graphics_SetLineWidth");
  if (!gc) return;
  // Setting the width it already has makes no new pen.
  if (width == gc->pen.width) return;
  ErrorState error{};
  int32_t previous = gc->pen.width;
  gc->pen.width = width;
  if (!makePen(gc, &error)) gc->pen.width = previous;
  HVL_REPORT(env, "Graphics_SetLineWidth", error);
}

GRAPHICS_NATIVE(void, r7tx, SetBackground)(JNIEnv* env, jclass, jint handle, jint colourHandle) {
  Graphics* gc;
  Color* colour;
  if (!contextAndColourOrReport(env, handle, colourHandle, "Graphics_SetBackground", gc, colour)) return;
  ErrorState error{};
  // A new fill brush is made only after the DC has accepted the background colour.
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
  Graphics* gc = contextOrReport(env, handle, "Graphics_SetFont");
  if (!gc) return;
  Font* font = hvlRecord<Font>(fontHandle);
  // A zero handle selects the stock system font. The font is not owned by the context, so nothing
  // is deleted for it.
  HGDIOBJ object = font ? static_cast<HGDIOBJ>(font->font) : GetStockObject(SYSTEM_FONT);
  if (!SelectObject(gc->dc, object)) {
    ErrorState error{};
    Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to select new font into device context");
    HVL_REPORT(env, "Graphics_SetFont", error);
  }
}

GRAPHICS_NATIVE(void, r7tx, SetClipping)(JNIEnv* env, jclass, jint handle, jint x, jint y, jint width, jint height) {
  keepInRange({&x, &y, &width, &height});
  Graphics* gc = contextOrReport(env, handle, "Graphics_SetClipping");
  if (!gc) return;
  // Right and bottom are x + width and y + height: x = 10 with width = 20 spans 10 to 30. The
  // intersection keeps the clip inside the base clip.
  RECT wanted{x, y, x + width, y + height}, area;
  IntersectRect(&area, &wanted, &gc->baseClip);  // empty when they do not meet
  clipTo(env, gc, area, "Graphics_SetClipping");
}

GRAPHICS_NATIVE(void, eswt, ClearClipping)(JNIEnv* env, jclass, jint handle) {
  Graphics* gc = contextOrReport(env, handle, "Graphics_ClearClipping");
  if (!gc) return;
  // Restores the base clip given when the context was made.
  clipTo(env, gc, gc->baseClip, "Graphics_ClearClipping");
}

GRAPHICS_NATIVE(void, eswt, SetXORMode)(JNIEnv* env, jclass, jint handle, jboolean on) {
  // True selects xorMix; false selects copyMix.
  if (Graphics* gc = contextOrReport(env, handle, "Graphics_SetXORMode")) SetROP2(gc->dc, on ? xorMix : copyMix);
}

GRAPHICS_NATIVE(void, eswt, SetLineNodeStyle)(JNIEnv*, jclass, jint, jint, jint, jint) {}

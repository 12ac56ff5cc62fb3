// Text: the string-drawing native, in copy and XOR mode, opaque or transparent.
#include "graphics/drawing.h"

// ---- Text ------------------------------------------------------------------------------------------

GRAPHICS_NATIVE(void, r7tx, DrawString)(JNIEnv* env, jclass, jint handle, jstring string, jint x, jint y, jint flags) {
  keepInRange({&x, &y});
  Graphics* gc = contextOrReport(env, handle, "Graphics_DrawString");
  if (!gc) return;
  JavaText text;
  hvlJavaTextOpen(text, env, string);
  // A failed conversion or a null text still goes through hvlJavaTextClose, so the text is closed
  // on every path out of this native.
  if (text.failed || !text.text) {
    hvlJavaTextClose(text);
    return;
  }
  Drawing drawing(gc);
  HDC dc = gc->dc;
  // Flag bit 1 wraps at words (otherwise a single line), bit 2 expands tabs, and bit 4 keeps
  // ampersand prefix handling. For example, flags 5 gives DT_WORDBREAK with prefixes honoured.
  UINT format = ((flags & 1) ? DT_WORDBREAK : DT_SINGLELINE) | ((flags & 2) ? DT_EXPANDTABS : 0) |
                ((flags & 4) ? 0 : DT_NOPREFIX);
  bool transparent = flags & 8;
  RECT layout{x, y, 0x6FFFFFF, 0x6FFFFFF};
  // The previous background mode is saved here and restored after whichever of the three branches
  // runs.
  int oldMode = SetBkMode(dc, transparent ? TRANSPARENT : OPAQUE);
  if (!isXor(gc)) {
    DrawTextW(dc, text.text, -1, &layout, format);
  } else if (!transparent) {
    // The text colour becomes foreground XOR background for this one call and is then put back.
    // For example, 0x0000FF over 0xFFFFFF draws 0xFFFF00.
    COLORREF foreground = GetTextColor(dc);
    SetTextColor(dc, foreground ^ GetBkColor(dc));
    DrawTextW(dc, text.text, -1, &layout, format);
    SetTextColor(dc, foreground);
  } else {
    // The text is measured on a copy so that layout stays unchanged. It is drawn into a black
    // bitmap, which SRCINVERT then XORs onto the target: black pixels leave the target as it is,
    // and glyph pixels XOR in the text colour.
    RECT size = layout;
    DrawTextW(dc, text.text, -1, &size, format | DT_CALCRECT);
    int width = size.right - size.left, height = size.bottom - size.top;
    HDC memory = CreateCompatibleDC(dc);
    // Text with no size gives no bitmap and draws nothing, but the memory DC is still deleted
    // below.
    HBITMAP bitmap = width > 0 && height > 0 ? CreateCompatibleBitmap(dc, width, height) : nullptr;
    if (memory && bitmap) {
      HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
      PatBlt(memory, 0, 0, width, height, BLACKNESS);
      SetBkMode(memory, TRANSPARENT);
      SetTextColor(memory, GetTextColor(dc));
      // The target's font is used so the rendering matches the measured size. It is deselected
      // before the bitmap, and both are deselected before deletion.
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
  SetBkMode(dc, oldMode);
  hvlJavaTextClose(text);
}

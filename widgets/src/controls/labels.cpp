// Labels on the system's "STATIC" class, painting centred text themselves.
#include <string>

#include "controls/kinds.h"
#include "graphics/graphics.h"

namespace {

struct Label {
  Control control;
  // The record begins with a Control, so the Control pointer that _Control_New returns for a
  // record of sizeof(Label) can be reinterpreted as a Label.
  jint alignment;   // as last set by Label_SetAlignment
  HFONT font;       // the font last set on the window
  // Label_New saves the window's class procedure here before it installs labelClassProc in its
  // place. It falls back to DefWindowProcW when there was none.
  WNDPROC systemProc;  // the class's own procedure
};

// The image test used by Label_SetText and the erase handler: a style counts only when every one
// of these bits is set. isImage instead compares the whole SS_TYPEMASK field.
const DWORD typeBits = 0xE;

// Image labels (bitmap or icon type) answer a zero minimum size and keep their style when the
// alignment changes.
bool isImage(DWORD style) {
  DWORD type = style & SS_TYPEMASK;
  return type == SS_BITMAP || type == SS_ICON;
}

// Reads the record from the window's user-data slot. Callers treat null (no record attached) by
// handing the message to DefWindowProcW.
Label* labelOf(HWND window) { return reinterpret_cast<Label*>(GetWindowLongPtrW(window, GWL_USERDATA)); }

// Paints the whole client area itself: it fills the background, then draws the text on one line,
// centred vertically. It is reached only from labelClassProc.
void paintCentred(Label* label, HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (!dc) return;
  // A font is selected only if one arrived through WM_SETFONT. The previous font is put back
  // before EndPaint.
  HGDIOBJ old = label->font ? SelectObject(dc, label->font) : nullptr;
  RECT client;
  GetClientRect(window, &client);
  Control* control = &label->control;
  // A disabled window always gets the grey text colour. When the window is enabled and has no
  // foreground, the context's default text colour stays.
  if (!IsWindowEnabled(window)) {
    SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  } else if (control->foreground) {
    SetTextColor(dc, control->foreground->colour);
  }
  // The background's brush is created on first use and cached in its Color, so later paints and
  // the erase handler reuse it. Without a background, the system static brush is used.
  HBRUSH brush = control->background ? (control->background->brush ? control->background->brush
                                                                    : (control->background->brush = CreateSolidBrush(
                                                                           control->background->colour)))
                                      : GetSysColorBrush(COLOR_STATIC);
  FillRect(dc, &client, brush);
  int length = GetWindowTextLengthW(window);
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  // The buffer has one extra slot for the terminator. The length is replaced by the count actually
  // copied, which is what DrawTextW draws.
  length = GetWindowTextW(window, &text[0], length + 1);
  auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  UINT format = DT_SINGLELINE | DT_VCENTER | DT_EXPANDTABS;
  // The horizontal placement comes from the low window-style bits, tested in this order, so a
  // style with both 0x1 and 0x2 centres.
  if (style & 0x1) {
    format |= DT_CENTER;
  } else if (style & 0x2) {
    format |= DT_RIGHT;
  }
  // Transparent mode keeps DrawTextW from filling behind the glyphs, so the brush fill just done
  // shows through.
  SetBkMode(dc, TRANSPARENT);
  DrawTextW(dc, text.data(), length, &client, format);
  if (old) SelectObject(dc, old);
  EndPaint(window, &paint);
}

// What the common procedure does not handle.
LRESULT labelClassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // labelClassProc becomes the record's classProc, so the common procedure's default handling
  // lands here. Whatever it does not handle goes to systemProc.
  Label* label = labelOf(window);
  if (!label) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_PAINT:
      // The label paints itself only when its creation style has bit 0x2 and the window has text.
      // Otherwise the class's own procedure paints.
      if ((label->control.head.style & 0x2) && GetWindowTextLengthW(window) > 0) {
        paintCentred(label, window);
        return 0;
      }
      break;
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
      return 0;  // already reported
  }
  // Every other message, including WM_PAINT for labels not painted above, goes to the class's own
  // procedure.
  return CallWindowProcW(label->systemProc, window, message, wParam, lParam);
}

// Writes width and height into size[0] and size[1]. A wrap of -1 means no wrapping width;
// labelProc always passes -1.
void minimumSize(Label* label, HWND window, jint wrap, jint* size) {
  auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  if (isImage(style)) {
    size[0] = size[1] = 0;
    return;
  }
  MetricsContext measuring(window);
  const TEXTMETRICW& metrics = measuring.metrics;
  int length = GetWindowTextLengthW(window);
  // With empty text, the answer is still one line of the font's height and zero width.
  jint width = 0, height = metrics.tmHeight;
  if (length > 0) {
    std::u16string text(static_cast<size_t>(length) + 1, u'\0');
    length = GetWindowTextW(window, &text[0], length + 1);
    // With wrap -1, the rectangle starts zero wide and DT_CALCRECT widens it to the text. Word
    // breaking is added only for a given wrap width on a style that is not SS_LEFTNOWORDWRAP.
    // Example: 40 by 16 pixel text and a border width of 1 give 40+2+2 = 44 by 16+2 = 18.
    RECT r{0, 0, wrap == -1 ? 0 : wrap, 0};
    UINT format = DT_CALCRECT | DT_EXPANDTABS | DT_NOPREFIX;
    if (wrap != -1 && (style & SS_TYPEMASK) != SS_LEFTNOWORDWRAP) format |= DT_WORDBREAK;
    DrawTextW(measuring.dc, text.data(), length, &r, format);
    width = r.right - r.left;
    height = r.bottom - r.top;
  }
  jint border = 2 * _Control_GetBorderWidth(window);
  size[0] = width + border + 2;
  size[1] = height + border;
  (void)label;
}

// The procedure given to _Control_New. It handles sizing, erasing, the font and the minimum size,
// and passes everything else to hvlControlProc.
LRESULT labelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Label* label = labelOf(window);
  if (!label) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_SIZE: {
      LRESULT result = _Control_Proc(window, message, wParam, lParam);
      // After the common handling, the whole client area is invalidated with erase, so the text is
      // placed again for the new size rather than only in the newly exposed part.
      InvalidateRect(window, nullptr, TRUE);
      return result;
    }
    case WM_ERASEBKGND:
      // Only the image-type style is erased here. The clip box is filled with the background
      // brush, and the handler answers 1 so no further erase happens. Other styles fall through to
      // the common procedure.
      if ((static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & typeBits) == typeBits) {
        auto dc = reinterpret_cast<HDC>(wParam);
        Control* control = &label->control;
        HBRUSH brush = GetSysColorBrush(COLOR_STATIC);
        if (control->background) {
          if (!control->background->brush) control->background->brush = CreateSolidBrush(control->background->colour);
          brush = control->background->brush;
        }
        RECT box;
        if (GetClipBox(dc, &box) != NULLREGION) {
          HGDIOBJ previous = SelectObject(dc, brush);
          // The current raster mode is read by setting R2_COPYPEN and immediately restoring the
          // old mode. An XOR pen selects PATINVERT, any other mode PATCOPY.
          int mode = SetROP2(dc, R2_COPYPEN);
          SetROP2(dc, mode);
          PatBlt(dc, box.left, box.top, box.right - box.left, box.bottom - box.top,
                 mode == R2_XORPEN ? PATINVERT : PATCOPY);
          SelectObject(dc, previous);
        }
        return 1;
      }
      break;
    case WM_SETFONT:
      // The font is recorded for paintCentred. The break still lets the common procedure handle
      // WM_SETFONT.
      label->font = reinterpret_cast<HFONT>(wParam);
      break;
    case WMX_GET_MINIMUM_SIZE:
      // lParam points at two jints. A null lParam is skipped, and the answer is 0 either way.
      if (lParam) minimumSize(label, window, -1, reinterpret_cast<jint*>(lParam));
      return 0;
  }
  return hvlControlProc(&label->control, window, message, wParam, lParam);
}

Label* labelRecord(jint handle) { return hvlRecord<Label>(handle); }

}  // namespace

#define ESWT_NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_com_zel_hvl_eswt_OS_##name

// Creates a STATIC window without the tab stop, with SS_NOTIFY and SS_NOPREFIX. Returns the
// handle, or 0 after reporting the error.
ESWT_NATIVE(jint, Label_1New)(JNIEnv* env, jclass, jint parent, jint style) {
  auto bits = static_cast<uint32_t>(style);
  DWORD windowStyle = (_Control_Style() & ~static_cast<DWORD>(WS_TABSTOP)) | SS_NOTIFY | SS_NOPREFIX;
  // Text does not wrap unless style bit 0x100 is set. Bit 0x2 adds SS_CENTERIMAGE, and bit 0x800
  // adds WS_EX_STATICEDGE.
  if (!(bits & 0x100)) windowStyle |= SS_LEFTNOWORDWRAP;
  if (bits & 0x2) windowStyle |= SS_CENTERIMAGE;
  DWORD exStyle = (bits & 0x800) ? WS_EX_STATICEDGE : 0;
  ErrorState error{};
  Control* control = _Control_New(u"STATIC", sizeof(Label), labelProc, hvlRecord<Control>(parent), bits, windowStyle,
                                  exStyle, &error);
  if (!control) {
    HVL_REPORT(env, "Label_New", error);
    return 0;
  }
  control->inheritsBackground = TRUE;
  auto* label = reinterpret_cast<Label*>(control);
  // The order matters: the class procedure must be saved before classProc is overwritten, or
  // labelClassProc could not forward to it.
  label->systemProc = control->classProc ? control->classProc : DefWindowProcW;
  control->classProc = labelClassProc;
  return hvlHandle(control);
}

ESWT_NATIVE(void, Label_1SetText)(JNIEnv* env, jclass, jint handle, jstring string) {
  HWND window = labelRecord(handle)->control.window;
  JavaText text;
  hvlJavaTextOpen(text, env, string);
  if (!text.failed) {
    auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    bool image = (style & typeBits) == typeBits;
    // For an image-type style, the typeBits are cleared while the text is set and the original
    // style is put back afterwards. A null Java string sets empty text.
    if (image) SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(style & ~typeBits));
    SetWindowTextW(window, text.text ? text.text : u"");
    if (image) SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(style));
  }
  // The text is closed even when opening it failed.
  hvlJavaTextClose(text);
}

ESWT_NATIVE(void, Label_1SetAlignment)(JNIEnv*, jclass, jint handle, jint alignment) {
  Label* label = labelRecord(handle);
  // The alignment is stored even for image labels, whose style is left as it is.
  label->alignment = alignment;
  HWND window = label->control.window;
  auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  if (isImage(style)) return;
  uint32_t bits = label->control.head.style;
  DWORD horizontal;
  switch (alignment) {
    // 1 maps to SS_LEFT or SS_LEFTNOWORDWRAP depending on bit 0x100, 4 to SS_RIGHT, 2 to
    // SS_CENTER, and anything else to SS_LEFT.
    case 1: horizontal = (bits & 0x100) ? SS_LEFT : SS_LEFTNOWORDWRAP; break;
    case 4: horizontal = SS_RIGHT; break;
    case 2: horizontal = SS_CENTER; break;
    default: horizontal = SS_LEFT; break;
  }
  // The type field and SS_CENTERIMAGE are cleared before the new value goes in, so repeated calls
  // do not pile up bits. Example: alignment 4 with bit 0x2 gives SS_RIGHT | SS_CENTERIMAGE.
  DWORD updated = (style & ~static_cast<DWORD>(SS_TYPEMASK | SS_CENTERIMAGE)) | horizontal;
  if (bits & 0x2) updated |= SS_CENTERIMAGE;
  // An unchanged style is neither written nor repainted.
  if (updated != style) {
    SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(updated));
    InvalidateRect(window, nullptr, TRUE);
  }
}

// The "EDIT" class: single- and multi-line text with a caret and a selection, typing and
// deleting through keys, the clipboard, one level of undo, a text limit, a password
// character, margins, read-only text, word wrap, a blinking caret, change notifications to
// the parent, and (multi-line) its own scroll bars.
//
// The text sits in a gap buffer and the starts of the shown rows are kept as the text
// changes, so a key costs the same at any length: an edit moves the rows after it, rewraps
// only the rows it touched, and invalidates only those rows. The caret's distance from the
// start of its row is kept while typing, and a row is drawn from the characters in view.
#include <algorithm>

#include "controls/edit.h"

namespace gwes {
namespace edit {

namespace {
// One record per edit window. editOf reaches it in place, so a reference stays valid until
// forgetEdit. Because of that, records are touched only on the window's own thread. Any message
// that calls editOf creates an empty record if none exists.
WindowRecords<EditState> edits;
}  // namespace

EditState& editOf(HWND window) { return edits.inPlace(window); }
void forgetEdit(HWND window) { edits.forget(window); }

// The parent gets the control id in the low word and the code in the high word. A window with no
// parent notifies nobody.
void notifyParent(HWND window, WORD code) {
  HWND parent = GetParent(window);
  if (parent) {
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetWindowLongW(window, GWL_ID), code),
                 reinterpret_cast<LPARAM>(window));
  }
}

}  // namespace edit

namespace {

using namespace edit;

// The paint and font messages are answered first. At WM_DESTROY, answerFontMessage drops the font
// record and returns false, so the switch below still drops the edit record. After WM_SETFONT, the
// cached widths and row height are cleared and the whole text is laid out again.
LRESULT editProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT answer;
  if (answerPaintMessage(window, message, paintEdit, answer)) return answer;
  if (answerFontMessage(window, message, wParam, lParam, answer)) {
    if (message == WM_SETFONT) {  // new widths, new rows
      EditState& s = editOf(window);
      s.advances.clear();
      s.rowHeight = 0;
      layOutAll(window, s);
      scrollCaretIntoView(window, s);
    }
    return answer;
  }
  switch (message) {
    case WM_CREATE: {
      EditState& s = editOf(window);
      // The record is reset, so a reused handle starts clean. The initial text is the window name,
      // and ES_PASSWORD sets '*' as the password character.
      s = EditState{};
      if (styleOf(window) & ES_PASSWORD) s.password = u'*';
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      setWholeText(window, s, create && create->lpszName ? create->lpszName : u"");
      return 0;
    }
    case WM_DESTROY:
      KillTimer(window, kBlinkTimer);
      forgetEdit(window);
      return 0;
    // A resize changes the rows only when the text wraps. The caret is then brought back into
    // view.
    case WM_SIZE: {
      EditState& s = editOf(window);
      if (wraps(window)) layOutAll(window, s);
      s.caretX = -1;
      scrollCaretIntoView(window, s);
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    }
    // The new text is reported as one edit covering the whole client area. The answer is always
    // TRUE.
    case WM_SETTEXT: {
      EditState& s = editOf(window);
      setWholeText(window, s, lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"");
      Edited edited;
      edited.changed = true;
      edited.area = clientOf(window);
      reportEdit(window, edited);
      return TRUE;
    }
    // wParam is the buffer size including the terminator, so at most wParam - 1 characters are
    // copied. With wParam 5 and the text "hello world", the buffer gets "hell" plus 0 and the
    // answer is 4. A null buffer or zero size writes nothing and answers 0.
    case WM_GETTEXT: {
      EditState& s = editOf(window);
      auto* out = reinterpret_cast<LPWSTR>(lParam);
      if (!out || wParam == 0) return 0;
      std::u16string text = textRange(s.text, 0, static_cast<int>(std::min<WPARAM>(wParam - 1, 0x7FFFFFFF)));
      std::copy(text.begin(), text.end(), out);
      out[text.size()] = 0;
      return static_cast<LRESULT>(text.size());
    }
    case WM_GETTEXTLENGTH:
      return textLength(editOf(window).text);
    case EM_GETSEL: {
      EditState& s = editOf(window);
      // The smaller of anchor and caret is the start, whichever way the selection was made. The
      // return value packs each into 16 bits; the pointers receive the full values.
      DWORD start = static_cast<DWORD>(std::min(s.anchor, s.caret)), end = static_cast<DWORD>(std::max(s.anchor, s.caret));
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = start;
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = end;
      return MAKELONG(start, end);
    }
    case EM_SETSEL: {
      EditState& s = editOf(window);
      int size = textLength(s.text);
      int start = static_cast<int>(wParam), end = static_cast<int>(lParam);
      // A start of -1 keeps the caret and drops the selection. Otherwise an end below 0 or past
      // the text means the end of the text, and start is clamped into the text. The caret goes to
      // end and the anchor to start. With length 10, (3, -1) selects 3..10 with the caret at 10,
      // and (8, 2) gives a backward selection.
      if (start == -1) {
        moveCaret(window, s, s.caret, false);  // drop the selection
      } else {
        if (end < 0 || end > size) end = size;
        start = std::max(0, std::min(start, size));
        moveCaret(window, s, end, true, -1, start);
      }
      return 0;
    }
    case EM_SCROLLCARET: {
      EditState& s = editOf(window);
      if (scrollCaretIntoView(window, s)) InvalidateRect(window, nullptr, FALSE);
      return TRUE;
    }
    case EM_REPLACESEL: {
      EditState& s = editOf(window);
      std::u16string text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
      // A nonzero wParam makes the replacement undoable.
      reportEdit(window, replaceSelection(window, s, text, wParam ? UndoKind::Step : UndoKind::None));
      return 0;
    }
    case EM_LIMITTEXT: {
      EditState& s = editOf(window);
      // A limit of 0, or anything above 0x7FFFFFFE, becomes 0x7FFFFFFE.
      s.limit = wParam == 0 ? 0x7FFFFFFE : static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFE));
      return 0;
    }
    case EM_GETLIMITTEXT:
      return editOf(window).limit;
    case EM_SETPASSWORDCHAR: {
      EditState& s = editOf(window);
      s.password = static_cast<WCHAR>(wParam);
      layOutAll(window, s);
      scrollCaretIntoView(window, s);
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    }
    case EM_GETPASSWORDCHAR:
      return editOf(window).password;
    case EM_SETMARGINS: {
      EditState& s = editOf(window);
      if (wParam & EC_LEFTMARGIN) s.leftMargin = LOWORD(lParam);
      if (wParam & EC_RIGHTMARGIN) s.rightMargin = HIWORD(lParam);
      if (wraps(window)) layOutAll(window, s);
      updateScrollBars(window, s);
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    }
    case EM_GETMARGINS: {
      EditState& s = editOf(window);
      return MAKELONG(s.leftMargin, s.rightMargin);
    }
    case EM_GETLINECOUNT:
      return multiLine(window) ? static_cast<LRESULT>(editOf(window).rows.size()) : 1;
    case EM_LINEINDEX: {
      EditState& s = editOf(window);
      // A line of -1 means the caret's row. A row outside the text answers -1.
      int line = static_cast<int>(wParam) == -1 ? rowOf(s, s.caret) : static_cast<int>(wParam);
      return line >= 0 && line < static_cast<int>(s.rows.size()) ? s.rows[line] : -1;
    }
    case EM_LINEFROMCHAR: {
      EditState& s = editOf(window);
      int at = static_cast<int>(wParam) == -1 ? std::min(s.anchor, s.caret) : static_cast<int>(wParam);
      return rowOf(s, at);
    }
    // wParam here is a character position, not a line number; -1 means the caret's position. The
    // answer is the length of the row holding it.
    case EM_LINELENGTH: {
      EditState& s = editOf(window);
      int row = rowOf(s, static_cast<int>(wParam) == -1 ? s.caret : static_cast<int>(wParam));
      return rowEnd(s, row) - s.rows[row];
    }
    case WM_VSCROLL:
    case WM_HSCROLL:
      // A single-line edit leaves these messages to DefWindowProcW. EM_SCROLL and EM_LINESCROLL
      // always go to scrollRequest.
      if (!multiLine(window)) break;
      return scrollRequest(window, message, wParam, lParam);
    case EM_SCROLL:
    case EM_LINESCROLL:
      return scrollRequest(window, message, wParam, lParam);
    case EM_GETFIRSTVISIBLELINE:
      return editOf(window).firstRow;
    // Read-only is kept only in the window style, so flipping the bit and repainting is all it
    // takes.
    case EM_SETREADONLY: {
      DWORD style = styleOf(window);
      SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(wParam ? style | ES_READONLY : style & ~ES_READONLY));
      InvalidateRect(window, nullptr, FALSE);
      return TRUE;
    }
    case EM_CANUNDO:
      return editOf(window).undo.can ? TRUE : FALSE;
    case EM_EMPTYUNDOBUFFER:
      editOf(window).undo = UndoStep{};
      return 0;
    case EM_UNDO:
    case WM_UNDO: {
      // Answers FALSE when there is nothing to undo or the text is read-only.
      if (!editOf(window).undo.can || readOnly(window)) return FALSE;
      undo(window);
      return TRUE;
    }
    case WM_COPY:
      copySelection(window, editOf(window));
      return 0;
    case WM_CUT:
      cutSelection(window);
      return 0;
    case WM_PASTE:
      paste(window);
      return 0;
    case WM_CLEAR:
      clearSelection(window);
      return 0;
    case WM_CHAR:
      return typeCharacter(window, wParam);
    case WM_KEYDOWN:
      return keyDown(window, wParam);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      // SetFocus can run the parent's EN_SETFOCUS handling, which may destroy the window. So the
      // window is checked before editOf, which would otherwise make a fresh record. Shift extends
      // the selection from the anchor. Capture keeps a drag selecting outside the window.
      if (GetFocus() != window) SetFocus(window);
      if (!IsWindow(window)) return 0;
      EditState& s = editOf(window);
      bool shift = (wParam & MK_SHIFT) != 0;
      moveCaret(window, s, positionAt(window, s, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}), shift);
      s.selecting = true;
      SetCapture(window);
      return 0;
    }
    case WM_MOUSEMOVE: {
      EditState& s = editOf(window);
      if (s.selecting && GetCapture() == window)
        moveCaret(window, s, positionAt(window, s, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}), true);
      return 0;
    }
    case WM_LBUTTONUP: {
      editOf(window).selecting = false;
      if (GetCapture() == window) ReleaseCapture();
      return 0;
    }
    case WM_TIMER: {
      // Timers other than the blink go to DefWindowProcW. Without focus the caret turns off and
      // stays off.
      if (wParam != kBlinkTimer) break;
      EditState& s = editOf(window);
      s.caretOn = !s.caretOn && s.focused;
      invalidateBetween(window, s, s.caret, s.caret);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      EditState& s = editOf(window);
      // Either change ends a drag selection. Losing focus hides the caret and stops the blink
      // timer. The whole control is repainted and the parent is told.
      s.focused = message == WM_SETFOCUS;
      s.selecting = false;
      if (s.focused) {
        showCaret(window, s);
      } else {
        s.caretOn = false;
        KillTimer(window, kBlinkTimer);
      }
      InvalidateRect(window, nullptr, FALSE);
      notifyParent(window, message == WM_SETFOCUS ? EN_SETFOCUS : EN_KILLFOCUS);
      return 0;
    }
    case WM_SETCURSOR:
      // Answering TRUE keeps DefWindowProcW from setting another cursor.
      SetCursor(LoadCursorW(nullptr, IDC_IBEAM));
      return TRUE;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

// Gives the class procedure to whatever registers the "EDIT" class.
WNDPROC editClassProc() { return editProc; }

}  // namespace gwes

// Keys at the edit control: moving the caret and extending the selection, deleting, typing,
// and the clipboard and undo shortcuts.
#include <algorithm>

#include "controls/edit.h"

namespace gwes::edit {
namespace {

// Answers true when a CR LF pair starts at `position`, so caret steps and deletions treat the pair
// as one unit and never stop between its two characters. A lone CR or LF does not match.
bool lineBreakAt(const EditState& s, int position) {
  return position + 1 < textLength(s.text) && textAt(s.text, position) == u'\r' && textAt(s.text, position + 1) == u'\n';
}

}  // namespace

// Moves the caret to `to`, the anchor with it unless `extend`, or to `anchor` when given.
void moveCaret(HWND window, EditState& s, int to, bool extend, int keepX, int anchor) {
  // The old selection is taken before anything changes, so that both the old range and the new
  // range are repainted below.
  int oldFrom = std::min(s.anchor, s.caret), oldTo = std::max(s.anchor, s.caret);
  to = std::max(0, std::min(to, textLength(s.text)));
  // The caret's x is kept as `keepX` (-1: measure again). Home passes 0 because a row start is at
  // x 0.
  if (to != s.caret) s.caretX = keepX;
  s.caret = to;
  if (anchor >= 0) s.anchor = anchor;
  else if (!extend) s.anchor = s.caret;
  // Any caret move ends the typing run, so the next character typed starts a new undo step.
  s.undo.typing = false;
  showCaret(window, s);
  // When the view scrolled, everything shown moved, so the whole client area is repainted.
  // Otherwise only the rows of the old and new selections are repainted.
  if (scrollCaretIntoView(window, s)) {
    invalidateArea(window, clientOf(window));
  } else {
    invalidateBetween(window, s, oldFrom, oldTo);
    invalidateBetween(window, s, std::min(s.anchor, s.caret), std::max(s.anchor, s.caret));
  }
}

LRESULT keyDown(HWND window, WPARAM key) {
  EditState& s = editOf(window);
  bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  int row = rowOf(s, s.caret);
  // Without Shift, Left or Right on a selection collapses it to its start or its end instead of
  // stepping.
  bool collapsing = !shift && s.anchor != s.caret;
  switch (key) {
    case VK_LEFT: {
      int to = s.caret - 1;
      // Stepping back onto the LF of a CR LF pair goes one further. In "a\r\nb" with the caret at
      // 3, `to` is 2, lineBreakAt(1) holds, and the caret lands at 1. At position 0, the -1 is
      // clamped by moveCaret.
      if (to > 0 && lineBreakAt(s, to - 1)) --to;
      moveCaret(window, s, collapsing ? std::min(s.anchor, s.caret) : to, shift);
      return 0;
    }
    case VK_RIGHT: {
      // A step past the end of the text is clamped by moveCaret.
      int to = s.caret + (lineBreakAt(s, s.caret) ? 2 : 1);
      moveCaret(window, s, collapsing ? std::max(s.anchor, s.caret) : to, shift);
      return 0;
    }
    case VK_HOME:
      moveCaret(window, s, s.rows[row], shift, 0);
      return 0;
    case VK_END:
      moveCaret(window, s, rowEnd(s, row), shift);
      return 0;
    case VK_UP:
    case VK_DOWN: {
      if (!multiLine(window)) return 0;
      int target = key == VK_UP ? row - 1 : row + 1;
      // Up on the first row and Down on the last row do nothing.
      if (target < 0 || target >= static_cast<int>(s.rows.size())) return 0;
      moveCaret(window, s, positionInRow(window, s, target, caretXOf(window, s)), shift);
      return 0;
    }
    case VK_DELETE: {
      if (readOnly(window)) return 0;
      if (shift) {  // Shift+Delete cuts
        cutSelection(window);
        return 0;
      }
      int from = std::min(s.anchor, s.caret), to = std::max(s.anchor, s.caret);
      // A forward delete with nothing selected may join the current typing undo step.
      bool runGoesOn = from == to;
      if (from == to) {
        if (s.caret >= textLength(s.text)) return 0;
        to = s.caret + (lineBreakAt(s, s.caret) ? 2 : 1);
      }
      reportEdit(window, applyEdit(window, s, from, to, u"", UndoKind::Typing, runGoesOn));
      return 0;
    }
    case VK_INSERT:
      // Ctrl+Insert copies and Shift+Insert pastes, both sent as messages through the window
      // procedure.
      if (GetKeyState(VK_CONTROL) & 0x8000) SendMessageW(window, WM_COPY, 0, 0);
      if (shift) SendMessageW(window, WM_PASTE, 0, 0);
      return 0;
  }
  return 0;
}

LRESULT typeCharacter(HWND window, WPARAM code) {
  auto c = static_cast<char16_t>(code);
  // The control characters of Ctrl+C, Ctrl+V, Ctrl+X and Ctrl+Z, and what they ask for.
  static const struct {
    char16_t character;
    UINT message;
  } shortcuts[] = {{0x03, WM_COPY}, {0x16, WM_PASTE}, {0x18, WM_CUT}, {0x1A, WM_UNDO}};
  for (const auto& shortcut : shortcuts) {
    if (c != shortcut.character) continue;
    SendMessageW(window, shortcut.message, 0, 0);
    return 0;
  }
  if (readOnly(window)) return 0;
  EditState& s = editOf(window);
  int from = std::min(s.anchor, s.caret), to = std::max(s.anchor, s.caret);
  bool runGoesOn = from == to;
  std::u16string insert;
  // Backspace with nothing selected deletes the character before the caret, or the whole CR LF
  // pair when the caret follows one. With the caret at 3 after "a\r\n", `from` becomes 1. At
  // position 0 it does nothing.
  if (c == 8) {
    if (from == to) {
      if (s.caret == 0) return 0;
      from = s.caret - ((s.caret >= 2 && lineBreakAt(s, s.caret - 2)) ? 2 : 1);
    }
  } else if (c == u'\r') {
    if (!multiLine(window)) return 0;
    insert = u"\r\n";
  } else if (c < 0x20 && c != u'\t') {
    return 0;
  } else if (c == u'\t' && !multiLine(window)) {
    return 0;
  } else {
    // An ES_NUMBER edit beeps and rejects anything but a digit.
    if ((styleOf(window) & ES_NUMBER) && (c < u'0' || c > u'9')) {
      MessageBeep(0);
      return 0;
    }
    insert.assign(1, c);
  }
  // Backspace leaves `insert` empty, so this call only removes `from`..`to`.
  reportEdit(window, applyEdit(window, s, from, to, insert, UndoKind::Typing, runGoesOn));
  return 0;
}

}  // namespace gwes::edit

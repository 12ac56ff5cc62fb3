// Changing the edit control's text: replacing a range within the text limit, the one undo
// step, and telling the parent about the change.
#include <algorithm>

#include "controls/edit.h"

namespace gwes::edit {
namespace {

void foldCase(HWND window, std::u16string& insert) {
  DWORD style = styleOf(window);
  if (style & ES_UPPERCASE)
    for (auto& c : insert) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  if (style & ES_LOWERCASE)
    for (auto& c : insert) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

void recordUndo(EditState& s, int from, int to, size_t inserted, UndoKind kind, bool runGoesOn) {
  UndoStep& u = s.undo;
  if (kind == UndoKind::None) {
    u = UndoStep{};  // the positions of an older step no longer hold
    return;
  }
  if (kind == UndoKind::Typing && runGoesOn && u.can && u.typing) {
    if (to == u.at + u.inserted) {  // typing or backspacing at the end of the run
      if (from >= u.at) {
        u.inserted -= to - from;
      } else {
        u.removed = textRange(s.text, from, u.at) + u.removed;
        u.inserted = 0;
        u.at = from;
      }
      u.inserted += static_cast<int>(inserted);
      return;
    }
    if (from == u.at + u.inserted && inserted == 0) {  // deleting forward from there
      u.removed += textRange(s.text, from, to);
      return;
    }
  }
  u.can = true;
  u.at = from;
  u.removed = textRange(s.text, from, to);
  u.inserted = static_cast<int>(inserted);
  u.typing = kind == UndoKind::Typing;
}

// Takes back the last step; the step taken back becomes the one to undo next.
bool undoLastStep(HWND window, EditState& s, Edited& edited) {
  if (!s.undo.can) return false;
  UndoStep step = s.undo;
  edited = applyEdit(window, s, step.at, step.at + step.inserted, step.removed, UndoKind::Step);
  s.anchor = step.at;  // the restored text is selected
  s.caret = step.at + static_cast<int>(step.removed.size());
  s.caretX = -1;
  scrollCaretIntoView(window, s);
  edited.area = clientOf(window);
  return true;
}

}  // namespace

// Replaces the characters from `from` to `to` with `insert` (cut to the text limit), leaves
// the caret after it and works out what to repaint. `runGoesOn`: typing with nothing
// selected, which may extend the undo step.
Edited applyEdit(HWND window, EditState& s, int from, int to, std::u16string insert, UndoKind undo,
                 bool runGoesOn) {
  Edited edited;
  int length = textLength(s.text);
  from = std::max(0, std::min(from, length));
  to = std::max(from, std::min(to, length));
  foldCase(window, insert);
  int room = s.limit - (length - (to - from));
  if (room < static_cast<int>(insert.size())) {
    insert.resize(static_cast<size_t>(std::max(0, room)));
    if (!insert.empty() && insert.back() == u'\r') insert.pop_back();  // no half line break
    edited.cut = true;
  }
  if (insert.empty() && from == to) return edited;
  edited.changed = true;

  // Where the change starts on screen, known without measuring the row when it is where
  // the caret was.
  int oldCaret = s.caret;
  int oldRowStart = s.rows[rowOf(s, oldCaret)];
  int xAtFrom = -1;
  if (s.caretX >= 0 && from <= oldCaret && from >= oldRowStart) xAtFrom = s.caretX - widthOf(window, s, from, oldCaret);
  bool breaksGone = false;
  for (int i = from; i < to && !breaksGone; ++i) breaksGone = textAt(s.text, i) == u'\n';
  int firstRowChanged = wraps(window) ? std::max(0, rowOf(s, from) - 1) : rowOf(s, from);
  size_t rowsBefore = s.rows.size();

  recordUndo(s, from, to, insert.size(), undo, runGoesOn);
  replaceText(s.text, from, to, insert);
  int lastRowChanged = followEdit(window, s, from, to - from, insert, breaksGone);
  s.anchor = s.caret = from + static_cast<int>(insert.size());
  bool sameRow = s.rows[rowOf(s, s.caret)] == oldRowStart && xAtFrom >= 0;
  s.caretX = sameRow ? xAtFrom + widthOf(window, s, insert) : -1;
  showCaret(window, s);

  if (scrollCaretIntoView(window, s) || (!multiLine(window) && !sameRow)) {
    edited.area = clientOf(window);
  } else if (lastRowChanged < 0 || rowsBefore != s.rows.size()) {
    edited.area = rowsArea(window, s, firstRowChanged, -1);
  } else if (sameRow && !wraps(window) && lastRowChanged == firstRowChanged) {
    edited.area = rowsArea(window, s, firstRowChanged, lastRowChanged, s.leftMargin + xAtFrom - s.scrollX);
  } else {
    edited.area = rowsArea(window, s, firstRowChanged, std::max(lastRowChanged, rowOf(s, s.caret)));
  }
  return edited;
}

// Tells the parent about an edit: EN_MAXTEXT when the limit cut it, EN_UPDATE before the
// changed rows are repainted, EN_CHANGE after. Nothing of the record is used from here on.
void reportEdit(HWND window, const Edited& edited) {
  if (edited.cut) notifyParent(window, EN_MAXTEXT);
  if (!edited.changed || !IsWindow(window)) return;
  RECT area = edited.area;
  notifyParent(window, EN_UPDATE);
  if (!IsWindow(window)) return;
  invalidateArea(window, area);
  notifyParent(window, EN_CHANGE);
}

Edited replaceSelection(HWND window, EditState& s, const std::u16string& insert, UndoKind undo, bool runGoesOn) {
  return applyEdit(window, s, std::min(s.anchor, s.caret), std::max(s.anchor, s.caret), insert, undo, runGoesOn);
}

void setWholeText(HWND window, EditState& s, const std::u16string& value) {
  std::u16string text = value;
  if (static_cast<int>(text.size()) > s.limit) text.resize(static_cast<size_t>(s.limit));
  assignText(s.text, text);
  layOutAll(window, s);
  s.anchor = s.caret = 0;
  s.firstRow = s.scrollX = 0;
  s.undo = UndoStep{};
  updateScrollBars(window, s);
}

void undo(HWND window) {
  EditState& s = editOf(window);
  Edited edited;
  if (undoLastStep(window, s, edited)) reportEdit(window, edited);
}

}  // namespace gwes::edit

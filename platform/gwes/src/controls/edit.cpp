// The "EDIT" class: single- and multi-line text with a caret and a selection, typing and
// deleting through keys, the clipboard, one level of undo, a text limit, a password
// character, margins, read-only text, word wrap, a blinking caret and change notifications
// to the parent.
//
// The text sits in a gap buffer and the starts of the shown rows are kept as the text
// changes, so a key costs the same at any length: an edit moves the rows after it, rewraps
// only the rows it touched, and invalidates only those rows. The caret's distance from the
// start of its row is kept while typing, and a row is drawn from the characters in view.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "controls/controls.h"
#include "controls/edit_text.h"

namespace gwes {
namespace {

constexpr UINT_PTR kBlinkTimer = 0xED17;

// The one step EM_UNDO takes back: at `at`, `inserted` characters replaced `removed`.
struct UndoStep {
  bool can = false;
  int at = 0;
  std::u16string removed;
  int inserted = 0;
  bool typing = false;  // further typing at its end still belongs to it
};

struct EditState {
  EditText text;
  std::vector<int> rows{0};  // where each shown row starts: after a line feed, or where a row wraps
  int anchor = 0;            // the selection runs from the anchor to the caret
  int caret = 0;
  int limit = 30000;
  WCHAR password = 0;
  int leftMargin = 1;
  int rightMargin = 1;
  UndoStep undo;
  int firstRow = 0;  // multi-line: the top row shown
  int scrollX = 0;   // pixels scrolled to the left
  int caretX = -1;   // pixels from the start of the caret's row to the caret; -1: to be measured
  std::unordered_map<char16_t, int> advances;  // character widths in the control's font
  int rowHeight = 0;                           // 0: to be measured
  bool focused = false;
  bool selecting = false;  // the pointer holds the selection
  bool caretOn = false;    // the blinking caret is showing
};

WindowRecords<EditState> edits;

// Messages reach an edit on its own thread, so its record is worked on in place. Nothing
// touches the record after a notification to the parent, which may destroy the window.
EditState& editOf(HWND window) { return edits.inPlace(window); }

DWORD styleOf(HWND window) { return static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)); }
bool multiLine(HWND window) { return (styleOf(window) & ES_MULTILINE) != 0; }
// A multi-line edit that cannot scroll across wraps its long lines at the right margin.
bool wraps(HWND window) {
  DWORD style = styleOf(window);
  return (style & ES_MULTILINE) && !(style & (ES_AUTOHSCROLL | WS_HSCROLL));
}

void notifyParent(HWND window, WORD code) {
  HWND parent = GetParent(window);
  if (parent) {
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetWindowLongW(window, GWL_ID), code),
                 reinterpret_cast<LPARAM>(window));
  }
}

// ---- Measuring -------------------------------------------------------------------------------

// The font's characters are laid side by side without kerning, so a run's width is the sum of
// its characters' advances, each measured once.
int advanceOf(HWND window, EditState& s, char16_t c) {
  if (c == u'\r' || c == u'\n') return 0;
  if (s.password) c = s.password;
  auto known = s.advances.find(c);
  if (known != s.advances.end()) return known->second;
  HDC dc = GetDC(window);
  auto font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
  HGDIOBJ old = dc && font ? SelectObject(dc, font) : nullptr;
  SIZE size{0, 0};
  if (dc) GetTextExtentPoint32W(dc, &c, 1, &size);
  if (old) SelectObject(dc, old);
  if (dc) ReleaseDC(window, dc);
  s.advances[c] = static_cast<int>(size.cx);
  return static_cast<int>(size.cx);
}

int widthOf(HWND window, EditState& s, int from, int to) {
  int width = 0;
  for (int i = from; i < to; ++i) width += advanceOf(window, s, textAt(s.text, i));
  return width;
}

int widthOf(HWND window, EditState& s, const std::u16string& text) {
  int width = 0;
  for (char16_t c : text) width += advanceOf(window, s, c);
  return width;
}

int rowHeightOf(HWND window, EditState& s) {
  if (s.rowHeight <= 0) {
    int height = static_cast<int>(fontMetricsOf(window).tmHeight);
    s.rowHeight = height > 0 ? height : 1;
  }
  return s.rowHeight;
}

RECT clientOf(HWND window) {
  RECT client{0, 0, 0, 0};
  GetClientRect(window, &client);
  return client;
}

int textWidthOf(HWND window, const EditState& s) {
  return std::max(1, static_cast<int>(clientOf(window).right) - s.leftMargin - s.rightMargin);
}

// ---- Rows --------------------------------------------------------------------------------------

int rowOf(const EditState& s, int position) {
  auto after = std::upper_bound(s.rows.begin(), s.rows.end(), position);
  return std::max(0, static_cast<int>(after - s.rows.begin()) - 1);
}

// Where a row's characters end, before its CR LF (or lone LF).
int rowEnd(const EditState& s, int row) {
  if (row + 1 >= static_cast<int>(s.rows.size())) return textLength(s.text);
  int end = s.rows[row + 1];
  if (end > s.rows[row] && textAt(s.text, end - 1) == u'\n') {
    --end;
    if (end > s.rows[row] && textAt(s.text, end - 1) == u'\r') --end;
  }
  return end;
}

// Where the row starting at `start` wraps: after a line feed, after the last space that
// fits, or inside a word longer than the row. -1 when the row runs to the end of the text.
int nextWrap(HWND window, EditState& s, int start, int width) {
  int length = textLength(s.text), x = 0, afterSpace = -1;
  for (int i = start; i < length; ++i) {
    char16_t c = textAt(s.text, i);
    if (c == u'\n') return i + 1;
    int advance = advanceOf(window, s, c);
    if (c != u' ' && x + advance > width && i > start) return afterSpace > start ? afterSpace : i;
    x += advance;
    if (c == u' ' || c == u'\t') afterSpace = i + 1;
  }
  return -1;
}

void layOutAll(HWND window, EditState& s) {
  s.rows.assign(1, 0);
  int length = textLength(s.text);
  if (wraps(window)) {
    int width = textWidthOf(window, s);
    for (int next = nextWrap(window, s, 0, width); next >= 0; next = nextWrap(window, s, next, width))
      s.rows.push_back(next);
  } else {
    for (int i = 0; i < length; ++i)
      if (textAt(s.text, i) == u'\n') s.rows.push_back(i + 1);
  }
  s.caretX = -1;
}

// Rewraps from the row before the one holding `from` until a row starts where an old row
// started, after the changed text: from there on nothing moved. (A row starting right at the
// end of the changed text is new, made by a line feed inserted.) Answers the last row whose
// start changed, or -1 when the rows changed to the end.
int rewrapAround(HWND window, EditState& s, int from, int changedEnd) {
  int width = textWidthOf(window, s);
  size_t k = static_cast<size_t>(std::max(0, rowOf(s, from) - 1));
  std::vector<int> fresh;
  size_t old = k + 1;
  for (int start = s.rows[k];;) {
    int next = nextWrap(window, s, start, width);
    if (next < 0) {
      s.rows.erase(s.rows.begin() + static_cast<long>(k) + 1, s.rows.end());
      s.rows.insert(s.rows.end(), fresh.begin(), fresh.end());
      return -1;
    }
    while (old < s.rows.size() && s.rows[old] < next) ++old;
    if (old < s.rows.size() && s.rows[old] == next && next > changedEnd) {
      s.rows.erase(s.rows.begin() + static_cast<long>(k) + 1, s.rows.begin() + static_cast<long>(old));
      s.rows.insert(s.rows.begin() + static_cast<long>(k) + 1, fresh.begin(), fresh.end());
      return static_cast<int>(k + fresh.size());
    }
    fresh.push_back(next);
    start = next;
  }
}

// Follows a replacement of `removed` characters at `from` by `inserted` in the rows: the rows
// that started in the removed text go, the later ones move, a line feed inserted starts a
// row. Answers the last row whose text changed, or -1 when rows moved down to the end.
int followEdit(HWND window, EditState& s, int from, int removed, const std::u16string& inserted, bool breaksGone) {
  int delta = static_cast<int>(inserted.size()) - removed;
  auto first = std::upper_bound(s.rows.begin(), s.rows.end(), from);
  auto last = std::upper_bound(first, s.rows.end(), from + removed);
  size_t at = static_cast<size_t>(first - s.rows.begin());
  s.rows.erase(first, last);
  for (size_t i = at; i < s.rows.size(); ++i) s.rows[i] += delta;
  std::vector<int> added;
  for (size_t i = 0; i < inserted.size(); ++i)
    if (inserted[i] == u'\n') added.push_back(from + static_cast<int>(i) + 1);
  s.rows.insert(s.rows.begin() + static_cast<long>(at), added.begin(), added.end());
  bool breaksChanged = breaksGone || !added.empty();
  if (wraps(window)) {
    int lastChanged = rewrapAround(window, s, from, from + static_cast<int>(inserted.size()));
    return breaksChanged ? -1 : lastChanged;
  }
  return breaksChanged ? -1 : rowOf(s, from);
}

// ---- Scrolling and invalidating --------------------------------------------------------------

int caretXOf(HWND window, EditState& s) {
  if (s.caretX < 0) s.caretX = widthOf(window, s, s.rows[rowOf(s, s.caret)], s.caret);
  return s.caretX;
}

// Keeps the caret inside what the control shows; answers whether the view moved.
bool scrollCaretIntoView(HWND window, EditState& s) {
  RECT client = clientOf(window);
  int firstRow = s.firstRow, scrollX = s.scrollX;
  if (multiLine(window)) {
    int visible = std::max(1, static_cast<int>(client.bottom) / rowHeightOf(window, s));
    int row = rowOf(s, s.caret);
    if (row < s.firstRow) s.firstRow = row;
    if (row >= s.firstRow + visible) s.firstRow = row - visible + 1;
  }
  if (!wraps(window)) {
    int width = textWidthOf(window, s);
    int x = caretXOf(window, s);
    if (x - s.scrollX > width) s.scrollX = x - width + width / 3;
    if (x < s.scrollX) s.scrollX = std::max(0, x - width / 3);
  } else {
    s.scrollX = 0;
  }
  return firstRow != s.firstRow || scrollX != s.scrollX;
}

int rowTop(HWND window, EditState& s, int row) {
  int height = rowHeightOf(window, s);
  if (!multiLine(window)) return std::max(0, (static_cast<int>(clientOf(window).bottom) - height) / 2);
  return (row - s.firstRow) * height;
}

// The area showing rows `first` to `last` (-1: to the bottom), from `x` across.
RECT rowsArea(HWND window, EditState& s, int first, int last, int x = 0) {
  RECT client = clientOf(window);
  RECT area = client;
  area.left = std::max<LONG>(0, x);
  area.top = std::max<LONG>(0, rowTop(window, s, first));
  if (last >= 0) area.bottom = std::min<LONG>(client.bottom, rowTop(window, s, last) + rowHeightOf(window, s));
  return area;
}

void invalidateArea(HWND window, const RECT& area) {
  if (area.right > area.left && area.bottom > area.top) InvalidateRect(window, &area, FALSE);
}

// Restarts the blink with the caret showing, as after any key.
void showCaret(HWND window, EditState& s) {
  if (!s.focused) return;
  s.caretOn = true;
  SetTimer(window, kBlinkTimer, GetCaretBlinkTime(), nullptr);
}

// ---- Editing -----------------------------------------------------------------------------------

enum class UndoKind { Typing, Step, None };

struct Edited {
  bool changed = false;
  bool cut = false;  // the text limit cut what was inserted
  RECT area{0, 0, 0, 0};
};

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

// Replaces the characters from `from` to `to` with `insert` (cut to the text limit), leaves
// the caret after it and works out what to repaint. `runGoesOn`: typing with nothing
// selected, which may extend the undo step.
Edited applyEdit(HWND window, EditState& s, int from, int to, std::u16string insert, UndoKind undo,
                 bool runGoesOn = false) {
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

Edited replaceSelection(HWND window, EditState& s, const std::u16string& insert, UndoKind undo, bool runGoesOn = false) {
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

// ---- Clipboard ---------------------------------------------------------------------------------

bool copySelection(HWND window, EditState& s) {
  int from = std::min(s.anchor, s.caret), to = std::max(s.anchor, s.caret);
  if (from == to || s.password) return false;  // hidden text stays hidden
  std::u16string text = textRange(s.text, from, to);
  if (!OpenClipboard(window)) return false;
  bool done = false;
  if (EmptyClipboard()) {
    auto* block = static_cast<char16_t*>(LocalAlloc(LMEM_FIXED, (text.size() + 1) * sizeof(char16_t)));
    if (block) {
      std::memcpy(block, text.c_str(), (text.size() + 1) * sizeof(char16_t));
      done = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
      if (!done) LocalFree(block);
    }
  }
  CloseClipboard();
  return done;
}

bool clipboardText(HWND window, std::u16string& text) {
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(window)) return false;
  auto* data = static_cast<const char16_t*>(GetClipboardData(CF_UNICODETEXT));
  if (data) text = data;
  CloseClipboard();
  return data != nullptr;
}

bool readOnly(HWND window) { return (styleOf(window) & ES_READONLY) != 0; }

void cutSelection(HWND window) {
  EditState& s = editOf(window);
  if (readOnly(window) || !copySelection(window, s)) return;
  reportEdit(window, replaceSelection(window, s, u"", UndoKind::Step));
}

void clearSelection(HWND window) {
  EditState& s = editOf(window);
  if (readOnly(window)) return;
  reportEdit(window, replaceSelection(window, s, u"", UndoKind::Step));
}

void paste(HWND window) {
  if (readOnly(window)) return;
  std::u16string text;
  if (!clipboardText(window, text)) return;
  if (!multiLine(window)) {  // one line takes the clipboard's first line
    auto end = text.find_first_of(u"\r\n");
    if (end != std::u16string::npos) text.resize(end);
  }
  EditState& s = editOf(window);
  reportEdit(window, replaceSelection(window, s, text, UndoKind::Step));
}

void undo(HWND window) {
  EditState& s = editOf(window);
  Edited edited;
  if (undoLastStep(window, s, edited)) reportEdit(window, edited);
}

// ---- Pointer positions -------------------------------------------------------------------------

int positionInRow(HWND window, EditState& s, int row, int x) {
  int from = s.rows[row], to = rowEnd(s, row);
  int left = 0;
  for (int i = from; i < to; ++i) {
    int advance = advanceOf(window, s, textAt(s.text, i));
    if (x < left + advance / 2) return i;
    left += advance;
  }
  return to;
}

int positionAt(HWND window, EditState& s, POINT p) {
  int row = 0;
  if (multiLine(window)) {
    int y = static_cast<int>(p.y);
    int offset = y >= 0 ? y / rowHeightOf(window, s) : -1;
    row = std::max(0, std::min(s.firstRow + offset, static_cast<int>(s.rows.size()) - 1));
  }
  return positionInRow(window, s, row, static_cast<int>(p.x) - s.leftMargin + s.scrollX);
}

// ---- Painting ----------------------------------------------------------------------------------

std::u16string shown(const EditState& s, int from, int to) {
  std::u16string part = textRange(s.text, from, to);
  if (s.password) std::fill(part.begin(), part.end(), s.password);
  return part;
}

void paintEdit(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (!dc) return;
  EditState& s = editOf(window);
  DWORD style = styleOf(window);
  bool enabled = IsWindowEnabled(window) != 0;
  RECT client = clientOf(window);
  bool greyField = (style & ES_READONLY) || !enabled;
  HGDIOBJ oldFont = beginFieldPaint(window, dc, client, enabled, greyField ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT,
                                    greyField ? COLOR_BTNFACE : COLOR_WINDOW);
  if (!enabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  COLORREF ink = GetTextColor(dc);
  SetBkMode(dc, TRANSPARENT);
  int height = rowHeightOf(window, s);
  int selStart = std::min(s.anchor, s.caret), selEnd = std::max(s.anchor, s.caret);
  bool showSelection = s.focused || (style & ES_NOHIDESEL);
  bool multi = (style & ES_MULTILINE) != 0;
  int textWidth = textWidthOf(window, s);
  int caretRow = rowOf(s, s.caret);
  for (int row = multi ? s.firstRow : 0; row < static_cast<int>(s.rows.size()); ++row) {
    int y = rowTop(window, s, row);
    if (y >= client.bottom || y >= paint.rcPaint.bottom) break;
    if (y + height <= paint.rcPaint.top) continue;
    int from = s.rows[row], to = rowEnd(s, row);
    int x0 = s.leftMargin - s.scrollX;
    if (multi && (style & (ES_CENTER | ES_RIGHT)) && to - from <= 4 * textWidth) {
      int room = textWidth - widthOf(window, s, from, to);
      x0 += (style & ES_CENTER) ? room / 2 : room;
    }
    // Only the characters in view: found from the caret when it is in this row.
    int a = from, xa = 0;
    if (row == caretRow && s.caretX >= 0) {
      a = s.caret;
      xa = s.caretX;
      while (a > from && xa > s.scrollX) xa -= advanceOf(window, s, textAt(s.text, --a));
    } else {
      while (a < to && xa + advanceOf(window, s, textAt(s.text, a)) <= s.scrollX)
        xa += advanceOf(window, s, textAt(s.text, a++));
    }
    int b = a, xb = xa;
    while (b < to && x0 + xb < client.right) xb += advanceOf(window, s, textAt(s.text, b++));
    std::u16string part = shown(s, a, b);
    SetTextColor(dc, ink);
    ExtTextOutW(dc, x0 + xa, y, 0, nullptr, part.data(), static_cast<UINT>(part.size()), nullptr);
    int markFrom = std::max(selStart, a), markTo = std::min(selEnd, b);
    if (showSelection && markFrom < markTo) {
      int left = x0 + xa + widthOf(window, s, a, markFrom);
      int right = left + widthOf(window, s, markFrom, markTo);
      RECT mark{left, y, right, y + height};
      FillRect(dc, &mark, GetSysColorBrush(COLOR_HIGHLIGHT));
      SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
      std::u16string marked = shown(s, markFrom, markTo);
      ExtTextOutW(dc, left, y, 0, nullptr, marked.data(), static_cast<UINT>(marked.size()), nullptr);
    }
    if (s.focused && s.caretOn && selStart == selEnd && row == caretRow && s.caret >= a && s.caret <= b) {
      int xc = x0 + xa + widthOf(window, s, a, s.caret);
      RECT bar{xc, y, xc + 1, y + height};
      FillRect(dc, &bar, GetSysColorBrush(COLOR_WINDOWTEXT));
    }
  }
  if (oldFont) SelectObject(dc, oldFont);
  EndPaint(window, &paint);
}

// The area of the rows between two positions, for a caret or selection that moved.
void invalidateBetween(HWND window, EditState& s, int a, int b) {
  int first = rowOf(s, std::min(a, b)), last = rowOf(s, std::max(a, b));
  invalidateArea(window, multiLine(window) ? rowsArea(window, s, first, last) : clientOf(window));
}

// ---- Keys --------------------------------------------------------------------------------------

// Moves the caret to `to`, the anchor with it unless `extend`, or to `anchor` when given.
void moveCaret(HWND window, EditState& s, int to, bool extend, int keepX = -1, int anchor = -1) {
  int oldFrom = std::min(s.anchor, s.caret), oldTo = std::max(s.anchor, s.caret);
  to = std::max(0, std::min(to, textLength(s.text)));
  if (to != s.caret) s.caretX = keepX;
  s.caret = to;
  if (anchor >= 0) s.anchor = anchor;
  else if (!extend) s.anchor = s.caret;
  s.undo.typing = false;
  showCaret(window, s);
  if (scrollCaretIntoView(window, s)) {
    invalidateArea(window, clientOf(window));
  } else {
    invalidateBetween(window, s, oldFrom, oldTo);
    invalidateBetween(window, s, std::min(s.anchor, s.caret), std::max(s.anchor, s.caret));
  }
}

bool lineBreakAt(const EditState& s, int position) {
  return position + 1 < textLength(s.text) && textAt(s.text, position) == u'\r' && textAt(s.text, position + 1) == u'\n';
}

LRESULT keyDown(HWND window, WPARAM key) {
  EditState& s = editOf(window);
  bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  int row = rowOf(s, s.caret);
  bool collapsing = !shift && s.anchor != s.caret;
  switch (key) {
    case VK_LEFT: {
      int to = s.caret - 1;
      if (to > 0 && lineBreakAt(s, to - 1)) --to;
      moveCaret(window, s, collapsing ? std::min(s.anchor, s.caret) : to, shift);
      return 0;
    }
    case VK_RIGHT: {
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
      bool runGoesOn = from == to;
      if (from == to) {
        if (s.caret >= textLength(s.text)) return 0;
        to = s.caret + (lineBreakAt(s, s.caret) ? 2 : 1);
      }
      reportEdit(window, applyEdit(window, s, from, to, u"", UndoKind::Typing, runGoesOn));
      return 0;
    }
    case VK_INSERT:
      if (GetKeyState(VK_CONTROL) & 0x8000) SendMessageW(window, WM_COPY, 0, 0);
      if (shift) SendMessageW(window, WM_PASTE, 0, 0);
      return 0;
  }
  return 0;
}

LRESULT typeCharacter(HWND window, WPARAM code) {
  auto c = static_cast<char16_t>(code);
  switch (c) {  // the control characters of Ctrl+C, Ctrl+V, Ctrl+X, Ctrl+Z
    case 0x03:
      SendMessageW(window, WM_COPY, 0, 0);
      return 0;
    case 0x16:
      SendMessageW(window, WM_PASTE, 0, 0);
      return 0;
    case 0x18:
      SendMessageW(window, WM_CUT, 0, 0);
      return 0;
    case 0x1A:
      SendMessageW(window, WM_UNDO, 0, 0);
      return 0;
  }
  if (readOnly(window)) return 0;
  EditState& s = editOf(window);
  int from = std::min(s.anchor, s.caret), to = std::max(s.anchor, s.caret);
  bool runGoesOn = from == to;
  std::u16string insert;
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
    if ((styleOf(window) & ES_NUMBER) && (c < u'0' || c > u'9')) {
      MessageBeep(0);
      return 0;
    }
    insert.assign(1, c);
  }
  reportEdit(window, applyEdit(window, s, from, to, insert, UndoKind::Typing, runGoesOn));
  return 0;
}

// ---- Messages ----------------------------------------------------------------------------------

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
      s = EditState{};
      if (styleOf(window) & ES_PASSWORD) s.password = u'*';
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      setWholeText(window, s, create && create->lpszName ? create->lpszName : u"");
      return 0;
    }
    case WM_DESTROY:
      KillTimer(window, kBlinkTimer);
      edits.forget(window);
      return 0;
    case WM_SIZE: {
      EditState& s = editOf(window);
      if (wraps(window)) layOutAll(window, s);
      s.caretX = -1;
      scrollCaretIntoView(window, s);
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    }
    case WM_SETTEXT: {
      EditState& s = editOf(window);
      setWholeText(window, s, lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"");
      Edited edited;
      edited.changed = true;
      edited.area = clientOf(window);
      reportEdit(window, edited);
      return TRUE;
    }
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
      DWORD start = static_cast<DWORD>(std::min(s.anchor, s.caret)), end = static_cast<DWORD>(std::max(s.anchor, s.caret));
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = start;
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = end;
      return MAKELONG(start, end);
    }
    case EM_SETSEL: {
      EditState& s = editOf(window);
      int size = textLength(s.text);
      int start = static_cast<int>(wParam), end = static_cast<int>(lParam);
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
      reportEdit(window, replaceSelection(window, s, text, wParam ? UndoKind::Step : UndoKind::None));
      return 0;
    }
    case EM_LIMITTEXT: {
      EditState& s = editOf(window);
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
      int line = static_cast<int>(wParam) == -1 ? rowOf(s, s.caret) : static_cast<int>(wParam);
      return line >= 0 && line < static_cast<int>(s.rows.size()) ? s.rows[line] : -1;
    }
    case EM_LINEFROMCHAR: {
      EditState& s = editOf(window);
      int at = static_cast<int>(wParam) == -1 ? std::min(s.anchor, s.caret) : static_cast<int>(wParam);
      return rowOf(s, at);
    }
    case EM_LINELENGTH: {
      EditState& s = editOf(window);
      int row = rowOf(s, static_cast<int>(wParam) == -1 ? s.caret : static_cast<int>(wParam));
      return rowEnd(s, row) - s.rows[row];
    }
    case EM_GETFIRSTVISIBLELINE:
      return editOf(window).firstRow;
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
      if (wParam != kBlinkTimer) break;
      EditState& s = editOf(window);
      s.caretOn = !s.caretOn && s.focused;
      invalidateBetween(window, s, s.caret, s.caret);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      EditState& s = editOf(window);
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
      SetCursor(LoadCursorW(nullptr, IDC_IBEAM));
      return TRUE;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

WNDPROC editClassProc() { return editProc; }

}  // namespace gwes

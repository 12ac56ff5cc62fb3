// What the files of the "EDIT" class share: the record each edit keeps and the steps its
// window procedure is made of (layout in edit_rows.cpp, what it shows in edit_painting.cpp,
// changes of the text in edit_editing.cpp, the clipboard in edit_clipboard.cpp, keys in
// edit_keys.cpp, its own scroll bars in edit_scrolling.cpp, the messages in edit.cpp).
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "controls/controls.h"
#include "controls/edit_text.h"

namespace gwes::edit {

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
  int widest = 0;          // with a horizontal bar: the widest row seen since the last layout
  // What the window's own bars were last given, so that an unchanged view leaves them alone.
  SCROLLINFO shownVert{0, 0, 0, 0, 0, 0, 0};
  SCROLLINFO shownHorz{0, 0, 0, 0, 0, 0, 0};
};

// Messages reach an edit on its own thread, so its record is worked on in place. Nothing
// touches the record after a notification to the parent, which may destroy the window.
EditState& editOf(HWND window);
void forgetEdit(HWND window);

inline DWORD styleOf(HWND window) { return static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)); }
inline bool multiLine(HWND window) { return (styleOf(window) & ES_MULTILINE) != 0; }
inline bool readOnly(HWND window) { return (styleOf(window) & ES_READONLY) != 0; }
// A multi-line edit that cannot scroll across wraps its long lines at the right margin.
inline bool wraps(HWND window) {
  DWORD style = styleOf(window);
  return (style & ES_MULTILINE) && !(style & (ES_AUTOHSCROLL | WS_HSCROLL));
}
// Sends WM_COMMAND (id, code) to the parent, if there is one.
void notifyParent(HWND window, WORD code);

// ---- Layout (edit_rows.cpp) ----
int advanceOf(HWND window, EditState& s, char16_t c);
int widthOf(HWND window, EditState& s, int from, int to);
int widthOf(HWND window, EditState& s, const std::u16string& text);
int rowHeightOf(HWND window, EditState& s);
RECT clientOf(HWND window);
int textWidthOf(HWND window, const EditState& s);
int rowOf(const EditState& s, int position);
// Where a row's characters end, before its CR LF (or lone LF).
int rowEnd(const EditState& s, int row);
void layOutAll(HWND window, EditState& s);
// Follows a replacement of `removed` characters at `from` by `inserted` in the rows: the rows
// that started in the removed text go, the later ones move, a line feed inserted starts a
// row. Answers the last row whose text changed, or -1 when rows moved down to the end.
int followEdit(HWND window, EditState& s, int from, int removed, const std::u16string& inserted, bool breaksGone);
int positionInRow(HWND window, EditState& s, int row, int x);
int positionAt(HWND window, EditState& s, POINT p);

// ---- What the control shows (edit_painting.cpp) ----
int caretXOf(HWND window, EditState& s);
// Keeps the caret inside what the control shows; answers whether the view moved.
bool scrollCaretIntoView(HWND window, EditState& s);
// The area showing rows `first` to `last` (-1: to the bottom), from `x` across.
RECT rowsArea(HWND window, EditState& s, int first, int last, int x = 0);
void invalidateArea(HWND window, const RECT& area);
// The area of the rows between two positions, for a caret or selection that moved.
void invalidateBetween(HWND window, EditState& s, int a, int b);
// Restarts the blink with the caret showing, as after any key.
void showCaret(HWND window, EditState& s);
void paintEdit(HWND window);

// ---- Scrolling (edit_scrolling.cpp) ----
// How many whole rows the client area shows (at least one).
int visibleRows(HWND window, EditState& s);
// Gives the window's own bars the rows, the page and the first row shown (and across, the
// widest row, the text width and the offset), when they changed.
void updateScrollBars(HWND window, EditState& s);
// Notes how wide the caret's row is, for the horizontal bar's range.
void noteCaretRowWidth(HWND window, EditState& s);
// WM_VSCROLL / WM_HSCROLL from the bars, and EM_SCROLL and EM_LINESCROLL.
LRESULT scrollRequest(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ---- Changing the text (edit_editing.cpp) ----
enum class UndoKind { Typing, Step, None };

struct Edited {
  bool changed = false;
  bool cut = false;  // the text limit cut what was inserted
  RECT area{0, 0, 0, 0};
};

// Replaces the characters from `from` to `to` with `insert` (cut to the text limit), leaves
// the caret after it and works out what to repaint. `runGoesOn`: typing with nothing
// selected, which may extend the undo step.
Edited applyEdit(HWND window, EditState& s, int from, int to, std::u16string insert, UndoKind undo,
                 bool runGoesOn = false);
Edited replaceSelection(HWND window, EditState& s, const std::u16string& insert, UndoKind undo,
                        bool runGoesOn = false);
// Tells the parent about an edit: EN_MAXTEXT when the limit cut it, EN_UPDATE before the
// changed rows are repainted, EN_CHANGE after. Nothing of the record is used from here on.
void reportEdit(HWND window, const Edited& edited);
void setWholeText(HWND window, EditState& s, const std::u16string& value);
// Takes back the last step; the step taken back becomes the one to undo next.
void undo(HWND window);

// ---- Clipboard (edit_clipboard.cpp) ----
bool copySelection(HWND window, EditState& s);
void cutSelection(HWND window);
void clearSelection(HWND window);
void paste(HWND window);

// ---- Keys (edit_keys.cpp) ----
// Moves the caret to `to`, the anchor with it unless `extend`, or to `anchor` when given.
void moveCaret(HWND window, EditState& s, int to, bool extend, int keepX = -1, int anchor = -1);
LRESULT keyDown(HWND window, WPARAM key);
LRESULT typeCharacter(HWND window, WPARAM code);

}  // namespace gwes::edit

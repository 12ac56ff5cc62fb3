// The "EDIT" class: single- and multi-line text with a caret and a selection, typing and
// deleting through keys, replacing with undo, a text limit, a password character, margins,
// read-only text, and change notifications to the parent.
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "controls/controls.h"

namespace gwes {
namespace {

struct EditState {
  std::u16string text;
  int anchor = 0;  // the selection runs from the anchor to the caret
  int caret = 0;
  int limit = 30000;
  WCHAR password = 0;
  int leftMargin = 1;
  int rightMargin = 1;
  bool canUndo = false;
  std::u16string undoText;
  int undoCaret = 0;
  int firstLine = 0;     // multi-line: the top line shown
  int scrollX = 0;       // single-line: pixels scrolled to the left
  bool focused = false;
  bool selecting = false;  // the pointer holds the selection
};

WindowRecords<EditState> edits;

EditState editOf(HWND window) { return edits.copy(window); }
void storeEdit(HWND window, const EditState& s) { edits.store(window, s); }

DWORD styleOf(HWND window) { return static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)); }
bool multiLine(HWND window) { return (styleOf(window) & ES_MULTILINE) != 0; }

void notifyParent(HWND window, WORD code) {
  HWND parent = GetParent(window);
  if (parent) {
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetWindowLongW(window, GWL_ID), code),
                 reinterpret_cast<LPARAM>(window));
  }
}

// Line starts: a line ends at CR LF (or a lone LF).
std::vector<int> lineStarts(const std::u16string& text) {
  std::vector<int> starts{0};
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\n') starts.push_back(static_cast<int>(i) + 1);
  }
  return starts;
}

int lineOf(const std::vector<int>& starts, int position) {
  int line = 0;
  while (line + 1 < static_cast<int>(starts.size()) && starts[line + 1] <= position) ++line;
  return line;
}

int lineEnd(const std::u16string& text, const std::vector<int>& starts, int line) {
  int end = line + 1 < static_cast<int>(starts.size()) ? starts[line + 1] - 1 : static_cast<int>(text.size());
  if (end > starts[line] && end <= static_cast<int>(text.size()) && end > 0 && text[end - 1] == u'\r' &&
      line + 1 < static_cast<int>(starts.size()))
    --end;
  return end;
}

std::u16string shown(const EditState& s, int from, int to) {
  std::u16string part = s.text.substr(from, to - from);
  if (s.password) std::fill(part.begin(), part.end(), s.password);
  return part;
}

struct Measure {
  HWND window;
  HDC dc;
  HGDIOBJ old;
  explicit Measure(HWND w) : window(w), dc(GetDC(w)), old(nullptr) {
    auto font = reinterpret_cast<HFONT>(SendMessageW(w, WM_GETFONT, 0, 0));
    if (dc && font) old = SelectObject(dc, font);
  }
  ~Measure() {
    if (old) SelectObject(dc, old);
    if (dc) ReleaseDC(window, dc);
  }
  int width(const std::u16string& text) const {
    SIZE size{0, 0};
    if (!text.empty()) GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
    return size.cx;
  }
  int lineHeight() const {
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    return metrics.tmHeight > 0 ? metrics.tmHeight : 1;
  }
};

// Keeps the caret inside what the control shows.
void scrollCaretIntoView(HWND window, EditState& s) {
  RECT client;
  GetClientRect(window, &client);
  Measure m(window);
  auto starts = lineStarts(s.text);
  int line = lineOf(starts, s.caret);
  if (multiLine(window)) {
    int visible = std::max(1, static_cast<int>(client.bottom) / m.lineHeight());
    if (line < s.firstLine) s.firstLine = line;
    if (line >= s.firstLine + visible) s.firstLine = line - visible + 1;
  } else {
    int width = client.right - s.leftMargin - s.rightMargin;
    int x = m.width(shown(s, starts[line], s.caret));
    if (x - s.scrollX > width) s.scrollX = x - width + width / 3;
    if (x < s.scrollX) s.scrollX = std::max(0, x - width / 3);
  }
}

// Replaces the selection; answers whether the text changed.
bool replaceSelection(HWND window, EditState& s, std::u16string insert, bool undoable) {
  int start = std::min(s.anchor, s.caret), end = std::max(s.anchor, s.caret);
  DWORD style = styleOf(window);
  if (style & ES_UPPERCASE)
    for (auto& c : insert) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  if (style & ES_LOWERCASE)
    for (auto& c : insert) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  int room = s.limit - (static_cast<int>(s.text.size()) - (end - start));
  if (room < static_cast<int>(insert.size())) insert.resize(static_cast<size_t>(std::max(0, room)));
  if (insert.empty() && start == end) return false;
  if (undoable) {
    s.undoText = s.text;
    s.undoCaret = s.caret;
    s.canUndo = true;
  }
  s.text.replace(static_cast<size_t>(start), static_cast<size_t>(end - start), insert);
  s.anchor = s.caret = start + static_cast<int>(insert.size());
  scrollCaretIntoView(window, s);
  return true;
}

void reportChange(HWND window, const EditState& s) {
  storeEdit(window, s);
  InvalidateRect(window, nullptr, TRUE);
  notifyParent(window, EN_CHANGE);
}

int positionAt(HWND window, const EditState& s, POINT p) {
  Measure m(window);
  auto starts = lineStarts(s.text);
  int line = 0;
  if (multiLine(window)) {
    line = std::max(0, std::min(s.firstLine + static_cast<int>(p.y) / m.lineHeight(), static_cast<int>(starts.size()) - 1));
  }
  int from = starts[line], to = lineEnd(s.text, starts, line);
  int x = p.x - s.leftMargin + (multiLine(window) ? 0 : s.scrollX);
  for (int i = from; i < to; ++i) {
    int before = m.width(shown(s, from, i)), after = m.width(shown(s, from, i + 1));
    if (x < (before + after) / 2) return i;
  }
  return to;
}

void paintEdit(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (!dc) return;
  EditState s = editOf(window);
  DWORD style = styleOf(window);
  bool enabled = IsWindowEnabled(window) != 0;
  RECT client;
  GetClientRect(window, &client);
  bool readOnly = (style & ES_READONLY) || !enabled;
  HGDIOBJ oldFont = beginFieldPaint(window, dc, client, enabled, readOnly ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT,
                                    readOnly ? COLOR_BTNFACE : COLOR_WINDOW);
  if (!enabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  COLORREF ink = GetTextColor(dc);
  SetBkMode(dc, TRANSPARENT);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  int height = metrics.tmHeight > 0 ? metrics.tmHeight : 1;
  auto starts = lineStarts(s.text);
  int selStart = std::min(s.anchor, s.caret), selEnd = std::max(s.anchor, s.caret);
  bool showSelection = s.focused || (style & ES_NOHIDESEL);
  bool multi = (style & ES_MULTILINE) != 0;
  int first = multi ? s.firstLine : 0;
  int top = multi ? 0 : std::max(0, (static_cast<int>(client.bottom) - height) / 2);
  auto widthOf = [&](const std::u16string& t) {
    SIZE size{0, 0};
    if (!t.empty()) GetTextExtentPoint32W(dc, t.data(), static_cast<int>(t.size()), &size);
    return static_cast<int>(size.cx);
  };
  for (int line = first; line < static_cast<int>(starts.size()); ++line) {
    int y = top + (line - first) * height;
    if (y >= client.bottom) break;
    int from = starts[line], to = lineEnd(s.text, starts, line);
    std::u16string whole = shown(s, from, to);
    int x0 = s.leftMargin - (multi ? 0 : s.scrollX);
    if (!multi || (style & (ES_CENTER | ES_RIGHT)) == 0) {
      // left aligned
    } else {
      int room = client.right - s.leftMargin - s.rightMargin - widthOf(whole);
      x0 += (style & ES_CENTER) ? room / 2 : room;
    }
    SetTextColor(dc, ink);
    ExtTextOutW(dc, x0, y, 0, nullptr, whole.data(), static_cast<UINT>(whole.size()), nullptr);
    int a = std::max(selStart, from), b = std::min(selEnd, to);
    if (showSelection && a < b) {
      int xa = x0 + widthOf(shown(s, from, a)), xb = x0 + widthOf(shown(s, from, b));
      RECT mark{xa, y, xb, y + height};
      FillRect(dc, &mark, GetSysColorBrush(COLOR_HIGHLIGHT));
      SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
      std::u16string part = shown(s, a, b);
      ExtTextOutW(dc, xa, y, 0, nullptr, part.data(), static_cast<UINT>(part.size()), nullptr);
    }
    if (s.focused && selStart == selEnd && s.caret >= from && s.caret <= to) {
      int xc = x0 + widthOf(shown(s, from, s.caret));
      RECT bar{xc, y, xc + 1, y + height};
      FillRect(dc, &bar, GetSysColorBrush(COLOR_WINDOWTEXT));
    }
  }
  if (oldFont) SelectObject(dc, oldFont);
  EndPaint(window, &paint);
}

void moveCaret(HWND window, EditState& s, int to, bool extend) {
  s.caret = std::max(0, std::min(to, static_cast<int>(s.text.size())));
  if (!extend) s.anchor = s.caret;
  scrollCaretIntoView(window, s);
  storeEdit(window, s);
  InvalidateRect(window, nullptr, TRUE);
}

LRESULT keyDown(HWND window, WPARAM key) {
  EditState s = editOf(window);
  bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  auto starts = lineStarts(s.text);
  int line = lineOf(starts, s.caret);
  switch (key) {
    case VK_LEFT: {
      int to = s.caret - 1;
      if (to > 0 && s.text[to] == u'\n' && s.text[to - 1] == u'\r') --to;
      moveCaret(window, s, shift || s.anchor == s.caret ? to : std::min(s.anchor, s.caret), shift);
      return 0;
    }
    case VK_RIGHT: {
      int to = s.caret + 1;
      if (s.caret < static_cast<int>(s.text.size()) && s.text[s.caret] == u'\r' && to < static_cast<int>(s.text.size()) &&
          s.text[to] == u'\n')
        ++to;
      moveCaret(window, s, shift || s.anchor == s.caret ? to : std::max(s.anchor, s.caret), shift);
      return 0;
    }
    case VK_HOME:
      moveCaret(window, s, starts[line], shift);
      return 0;
    case VK_END:
      moveCaret(window, s, lineEnd(s.text, starts, line), shift);
      return 0;
    case VK_UP:
    case VK_DOWN: {
      if (!multiLine(window)) return 0;
      int target = key == VK_UP ? line - 1 : line + 1;
      if (target < 0 || target >= static_cast<int>(starts.size())) return 0;
      int column = s.caret - starts[line];
      moveCaret(window, s, std::min(starts[target] + column, lineEnd(s.text, starts, target)), shift);
      return 0;
    }
    case VK_DELETE: {
      if (styleOf(window) & ES_READONLY) return 0;
      if (s.anchor == s.caret) {
        if (s.caret >= static_cast<int>(s.text.size())) return 0;
        s.anchor = s.caret + ((s.text[s.caret] == u'\r' && s.caret + 1 < static_cast<int>(s.text.size()) &&
                               s.text[s.caret + 1] == u'\n')
                                  ? 2
                                  : 1);
      }
      if (replaceSelection(window, s, u"", true)) reportChange(window, s);
      return 0;
    }
  }
  return 0;
}

LRESULT typeCharacter(HWND window, WPARAM code) {
  if (styleOf(window) & ES_READONLY) return 0;
  EditState s = editOf(window);
  auto c = static_cast<char16_t>(code);
  std::u16string insert;
  if (c == 8) {
    if (s.anchor == s.caret) {
      if (s.caret == 0) return 0;
      s.anchor = s.caret - ((s.caret >= 2 && s.text[s.caret - 1] == u'\n' && s.text[s.caret - 2] == u'\r') ? 2 : 1);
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
  if (replaceSelection(window, s, insert, true)) reportChange(window, s);
  return 0;
}

LRESULT editProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT answer;
  if (answerPaintMessage(window, message, paintEdit, answer)) return answer;
  switch (message) {
    case WM_CREATE: {
      EditState s;
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      if (create && create->lpszName) s.text = create->lpszName;
      if (styleOf(window) & ES_PASSWORD) s.password = u'*';
      storeEdit(window, s);
      return 0;
    }
    case WM_DESTROY:
      edits.forget(window);
      return 0;
    case WM_SETTEXT: {
      EditState s = editOf(window);
      std::u16string text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
      if (static_cast<int>(text.size()) > s.limit) text.resize(static_cast<size_t>(s.limit));
      s.text = text;
      s.anchor = s.caret = 0;
      s.firstLine = s.scrollX = 0;
      s.canUndo = false;
      reportChange(window, s);
      return TRUE;
    }
    case WM_GETTEXT: {
      EditState s = editOf(window);
      auto* out = reinterpret_cast<LPWSTR>(lParam);
      if (!out || wParam == 0) return 0;
      size_t n = std::min<size_t>(wParam - 1, s.text.size());
      std::copy(s.text.begin(), s.text.begin() + static_cast<long>(n), out);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(editOf(window).text.size());
    case EM_GETSEL: {
      EditState s = editOf(window);
      DWORD start = static_cast<DWORD>(std::min(s.anchor, s.caret)), end = static_cast<DWORD>(std::max(s.anchor, s.caret));
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = start;
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = end;
      return MAKELONG(start, end);
    }
    case EM_SETSEL: {
      EditState s = editOf(window);
      int size = static_cast<int>(s.text.size());
      int start = static_cast<int>(wParam), end = static_cast<int>(lParam);
      if (start == -1) {
        s.anchor = s.caret;  // drop the selection
      } else {
        if (end < 0 || end > size) end = size;
        start = std::max(0, std::min(start, size));
        s.anchor = start;
        s.caret = end;
      }
      storeEdit(window, s);
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    }
    case EM_SCROLLCARET: {
      EditState s = editOf(window);
      scrollCaretIntoView(window, s);
      storeEdit(window, s);
      InvalidateRect(window, nullptr, TRUE);
      return TRUE;
    }
    case EM_REPLACESEL: {
      EditState s = editOf(window);
      std::u16string text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
      if (replaceSelection(window, s, text, wParam != 0)) reportChange(window, s);
      return 0;
    }
    case EM_LIMITTEXT: {
      EditState s = editOf(window);
      s.limit = wParam == 0 ? 0x7FFFFFFE : static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFE));
      storeEdit(window, s);
      return 0;
    }
    case EM_GETLIMITTEXT:
      return editOf(window).limit;
    case EM_SETPASSWORDCHAR: {
      EditState s = editOf(window);
      s.password = static_cast<WCHAR>(wParam);
      storeEdit(window, s);
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    }
    case EM_GETPASSWORDCHAR:
      return editOf(window).password;
    case EM_SETMARGINS: {
      EditState s = editOf(window);
      if (wParam & EC_LEFTMARGIN) s.leftMargin = LOWORD(lParam);
      if (wParam & EC_RIGHTMARGIN) s.rightMargin = HIWORD(lParam);
      storeEdit(window, s);
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    }
    case EM_GETMARGINS: {
      EditState s = editOf(window);
      return MAKELONG(s.leftMargin, s.rightMargin);
    }
    case EM_GETLINECOUNT:
      return multiLine(window) ? static_cast<LRESULT>(lineStarts(editOf(window).text).size()) : 1;
    case EM_LINEINDEX: {
      EditState s = editOf(window);
      auto starts = lineStarts(s.text);
      int line = static_cast<int>(wParam) == -1 ? lineOf(starts, s.caret) : static_cast<int>(wParam);
      return line >= 0 && line < static_cast<int>(starts.size()) ? starts[line] : -1;
    }
    case EM_LINEFROMCHAR: {
      EditState s = editOf(window);
      int at = static_cast<int>(wParam) == -1 ? std::min(s.anchor, s.caret) : static_cast<int>(wParam);
      return lineOf(lineStarts(s.text), at);
    }
    case EM_LINELENGTH: {
      EditState s = editOf(window);
      auto starts = lineStarts(s.text);
      int line = lineOf(starts, static_cast<int>(wParam) == -1 ? s.caret : static_cast<int>(wParam));
      return lineEnd(s.text, starts, line) - starts[line];
    }
    case EM_GETFIRSTVISIBLELINE:
      return editOf(window).firstLine;
    case EM_SETREADONLY: {
      DWORD style = styleOf(window);
      SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(wParam ? style | ES_READONLY : style & ~ES_READONLY));
      InvalidateRect(window, nullptr, TRUE);
      return TRUE;
    }
    case EM_CANUNDO:
      return editOf(window).canUndo ? TRUE : FALSE;
    case EM_EMPTYUNDOBUFFER: {
      EditState s = editOf(window);
      s.canUndo = false;
      storeEdit(window, s);
      return 0;
    }
    case EM_UNDO: {
      EditState s = editOf(window);
      if (!s.canUndo) return FALSE;
      std::swap(s.text, s.undoText);
      std::swap(s.caret, s.undoCaret);
      s.anchor = s.caret;  // undo can be undone again
      reportChange(window, s);
      return TRUE;
    }
    case WM_CHAR:
      return typeCharacter(window, wParam);
    case WM_KEYDOWN:
      return keyDown(window, wParam);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (GetFocus() != window) SetFocus(window);
      EditState s = editOf(window);
      bool shift = (wParam & MK_SHIFT) != 0;
      moveCaret(window, s, positionAt(window, s, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}), shift);
      s = editOf(window);
      s.selecting = true;
      storeEdit(window, s);
      SetCapture(window);
      return 0;
    }
    case WM_MOUSEMOVE: {
      EditState s = editOf(window);
      if (s.selecting && GetCapture() == window)
        moveCaret(window, s, positionAt(window, s, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}), true);
      return 0;
    }
    case WM_LBUTTONUP: {
      EditState s = editOf(window);
      s.selecting = false;
      storeEdit(window, s);
      if (GetCapture() == window) ReleaseCapture();
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      EditState s = editOf(window);
      s.focused = message == WM_SETFOCUS;
      storeEdit(window, s);
      InvalidateRect(window, nullptr, TRUE);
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

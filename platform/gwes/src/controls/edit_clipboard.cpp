// The edit control and the device's clipboard: copy, cut, clear and paste.
#include <algorithm>
#include <cstring>

#include "controls/edit.h"

namespace gwes::edit {
namespace {

// Reads the clipboard's Unicode text into `text`. It answers false and leaves `text` as it was
// when no such text is there, the clipboard cannot be opened, or the data comes back null. Once
// opened, the clipboard is always closed again.
bool clipboardText(HWND window, std::u16string& text) {
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(window)) return false;
  auto* data = static_cast<const char16_t*>(GetClipboardData(CF_UNICODETEXT));
  if (data) text = data;
  CloseClipboard();
  return data != nullptr;
}

}  // namespace

// Answers true only when SetClipboardData took the block. cutSelection relies on this, so a failed
// copy removes nothing. An empty selection or a password edit copies nothing.
bool copySelection(HWND window, EditState& s) {
  int from = std::min(s.anchor, s.caret), to = std::max(s.anchor, s.caret);
  if (from == to || s.password) return false;  // hidden text stays hidden
  std::u16string text = textRange(s.text, from, to);
  if (!OpenClipboard(window)) return false;
  bool done = false;
  if (EmptyClipboard()) {
    // The block holds the text plus its terminating zero, so it is size + 1 characters. When the
    // clipboard refuses the block, it is freed here.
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

void cutSelection(HWND window) {
  EditState& s = editOf(window);
  if (readOnly(window) || !copySelection(window, s)) return;
  reportEdit(window, replaceSelection(window, s, u"", UndoKind::Step));
}

void clearSelection(HWND window) {
  EditState& s = editOf(window);
  if (readOnly(window)) return;
  // This removes the selection without copying it. With nothing selected, applyEdit changes
  // nothing and reportEdit sends no notification.
  reportEdit(window, replaceSelection(window, s, u"", UndoKind::Step));
}

void paste(HWND window) {
  if (readOnly(window)) return;
  std::u16string text;
  if (!clipboardText(window, text)) return;
  // For example, "ab\r\ncd" pasted into a single-line edit inserts "ab".
  if (!multiLine(window)) {  // one line takes the clipboard's first line
    auto end = text.find_first_of(u"\r\n");
    if (end != std::u16string::npos) text.resize(end);
  }
  EditState& s = editOf(window);
  reportEdit(window, replaceSelection(window, s, text, UndoKind::Step));
}

}  // namespace gwes::edit

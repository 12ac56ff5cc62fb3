// What the edit control's tests share: the notifications an edit sent, numbered rows of text
// and the state of its bars.
#pragma once

#include <string>
#include <vector>

#include "support/gwes_fixture.h"

namespace gwestest {

// The edit notifications of the journal, in order.
inline std::vector<WORD> codesOf(const std::vector<MSG>& commands) {
  std::vector<WORD> codes;
  for (const MSG& m : commands) codes.push_back(HIWORD(m.wParam));
  return codes;
}

// Lines "0" to "n - 1", one a row.
inline std::u16string numberedLines(int n) {
  std::u16string text;
  for (int i = 0; i < n; ++i) {
    if (i) text += u"\r\n";
    for (char c : std::to_string(i)) text += static_cast<char16_t>(c);
  }
  return text;
}

inline SCROLLINFO barOf(HWND window, int bar) {
  SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
  EXPECT_TRUE(GetScrollInfo(window, bar, &info));
  return info;
}

inline LRESULT firstVisible(HWND edit) { return SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0); }

}  // namespace gwestest

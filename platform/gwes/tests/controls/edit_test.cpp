// The edit class: typing, selecting, replacing, limits and passwords, taps, notifications,
// the clipboard, undo, rows kept as the text changes, word wrap and the blinking caret.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "controls/edit_fixture.h"

namespace {

using namespace gwestest;

// Keeps only the EN_CHANGE codes, dropping EN_UPDATE, EN_MAXTEXT and the rest, so a test can count
// one entry per change to the text.
std::vector<WORD> changesOf(const std::vector<MSG>& commands) {
  std::vector<WORD> codes;
  for (WORD code : codesOf(commands))
    if (code == EN_CHANGE) codes.push_back(code);
  return codes;
}

// Each character is sent as a virtual-key press and release with no Shift held. Upper-case codes
// therefore type lower-case letters: " ABC" becomes " abc". The single pump at the end delivers
// the whole queued run.
void typeKeys(const char* keys) {
  for (const char* k = keys; *k; ++k) {
    sendKey(static_cast<BYTE>(*k));
    sendKey(static_cast<BYTE>(*k), true);
  }
  gwestest::pump();
}

// The modifier goes down before the key and comes up after it, so the key's press and release both
// arrive while the modifier is held; Ctrl with 'C' reaches the edit as a copy.
void chord(BYTE modifier, BYTE vk) {
  sendKey(modifier);
  sendKey(vk);
  sendKey(vk, true);
  sendKey(modifier, true);
  gwestest::pump();
}

// EM_GETSEL fills both out-parameters, and the pair lets a test compare against std::make_pair in
// one expectation.
std::pair<DWORD, DWORD> selectionOf(HWND edit) {
  DWORD start = 0, end = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  return {start, end};
}

// Where each line starts, as the control reports it.
std::vector<LRESULT> lineStartsOf(HWND edit) {
  // EM_LINEINDEX for every line from 0 to EM_GETLINECOUNT - 1. Two edits with equal vectors break
  // their text into the same lines at the same offsets.
  std::vector<LRESULT> starts;
  LRESULT count = SendMessageW(edit, EM_GETLINECOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) starts.push_back(SendMessageW(edit, EM_LINEINDEX, static_cast<WPARAM>(i), 0));
  return starts;
}

// Spells CR and LF out as <CR> and <LF> so a failure message shows the line breaks. Other
// characters are narrowed to char, which keeps the ASCII used here readable.
std::string shownText(const WCHAR* text) {
  std::string out;
  for (const WCHAR* c = text; *c; ++c) out += *c == u'\r' ? std::string("<CR>") : *c == u'\n' ? std::string("<LF>") : std::string(1, static_cast<char>(*c));
  return out;
}

void setClipboard(const std::u16string& text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  // The size is in bytes, two per char16_t and counting the terminator: "old" takes (3 + 1) * 2 =
  // 8 bytes.
  auto* block = static_cast<char16_t*>(LocalAlloc(LMEM_FIXED, (text.size() + 1) * 2));
  // Copies size() + 1 units, so the terminating zero goes into the block too.
  std::copy(text.c_str(), text.c_str() + text.size() + 1, block);
  SetClipboardData(CF_UNICODETEXT, block);
  CloseClipboard();
}

// Gives back an empty string when the clipboard cannot be opened or holds no CF_UNICODETEXT data.
std::u16string clipboard() {
  std::u16string text;
  if (OpenClipboard(nullptr)) {
    if (auto* data = static_cast<const char16_t*>(GetClipboardData(CF_UNICODETEXT))) text = data;
    CloseClipboard();
  }
  return text;
}

TEST_F(SystemControls, EditTypingDeletingAndSelectingThroughKeys) {
  HWND edit = child(u"EDIT", ES_AUTOHSCROLL, 10, 10, 150, 20, 5);
  pump();
  SetFocus(edit);
  seen.clear();
  for (BYTE k : {BYTE('A'), BYTE('B'), BYTE('C')}) {
    key(k, false);
    key(k, true);
  }
  pump();
  EXPECT_EQ(u"abc", textOf(edit));
  // "abc" takes three keys, so three EN_CHANGE codes are expected.
  EXPECT_EQ(3u, changesOf(take(WM_COMMAND)).size());  // one change each
  // Left, Shift+Left selects "b"; typing replaces it; Backspace and Delete remove one each.
  key(VK_LEFT, false);
  key(VK_LEFT, true);
  key(VK_SHIFT, false);
  key(VK_LEFT, false);
  key(VK_LEFT, true);
  key(VK_SHIFT, true);
  pump();
  // Both start at 9, a value the selection cannot have here, so a reply that wrote nothing would
  // show up.
  DWORD start = 9, end = 9;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(1u, start);
  EXPECT_EQ(2u, end);
  key('X', false);
  key('X', true);
  pump();
  EXPECT_EQ(u"axc", textOf(edit));
  key(VK_BACK, false);
  key(VK_BACK, true);
  key(VK_DELETE, false);
  key(VK_DELETE, true);
  pump();
  EXPECT_EQ(u"a", textOf(edit));
  auto commands = take(WM_COMMAND);
  ASSERT_FALSE(commands.empty());
  // The low word is the control's id, 5 as passed to child(). The high word is the code, so the
  // last notification has to be a change from this edit.
  EXPECT_EQ(MAKEWPARAM(5, EN_CHANGE), commands.back().wParam);
  // Enter adds nothing to a single line; read-only text takes no typing.
  key(VK_RETURN, false);
  key(VK_RETURN, true);
  SendMessageW(edit, EM_SETREADONLY, TRUE, 0);
  key('Q', false);
  key('Q', true);
  pump();
  EXPECT_EQ(u"a", textOf(edit));
  // Neither Enter nor the read-only key may produce a notification.
  EXPECT_TRUE(take(WM_COMMAND).empty());
}

TEST_F(SystemControls, EditSelectionReplaceUndoLimitAndPassword) {
  HWND edit = child(u"EDIT", ES_MULTILINE, 10, 10, 150, 60, 5);
  SetWindowTextW(edit, u"one\r\ntwo\r\nthree");
  EXPECT_EQ(3, SendMessageW(edit, EM_GETLINECOUNT, 0, 0));
  EXPECT_EQ(5, SendMessageW(edit, EM_LINEINDEX, 1, 0));
  EXPECT_EQ(3, SendMessageW(edit, EM_LINELENGTH, 5, 0));
  EXPECT_EQ(2, SendMessageW(edit, EM_LINEFROMCHAR, 11, 0));
  struct Case {
    int start, end;
    DWORD wantStart, wantEnd;
  } cases[] = {{5, 8, 5, 8}, {0, -1, 0, 15}, {-1, 0, 15, 15}, {3, 100, 3, 15}, {8, 5, 5, 8}};
  for (const Case& c : cases) {
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(c.start), static_cast<LPARAM>(c.end));
    // With null pointers EM_GETSEL still answers, packing the start into the low word and the end
    // into the high word.
    LRESULT both = SendMessageW(edit, EM_GETSEL, 0, 0);
    EXPECT_EQ(c.wantStart, LOWORD(both)) << c.start << " " << c.end;
    EXPECT_EQ(c.wantEnd, HIWORD(both)) << c.start << " " << c.end;
  }
  SendMessageW(edit, EM_SETSEL, 5, 8);
  seen.clear();
  // Selection 5..8 is "two". A wParam of TRUE makes the replacement undoable, so EM_CANUNDO holds
  // afterwards.
  SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"2"));
  EXPECT_EQ(u"one\r\n2\r\nthree", textOf(edit));
  EXPECT_EQ(1u, changesOf(take(WM_COMMAND)).size());
  EXPECT_TRUE(SendMessageW(edit, EM_CANUNDO, 0, 0));
  EXPECT_TRUE(SendMessageW(edit, EM_UNDO, 0, 0));
  EXPECT_EQ(u"one\r\ntwo\r\nthree", textOf(edit));
  // Not undoable: nothing to undo afterwards.
  SendMessageW(edit, EM_EMPTYUNDOBUFFER, 0, 0);
  SendMessageW(edit, EM_SETSEL, 0, 0);
  // FALSE makes this insertion not undoable, and the buffer was just emptied, so nothing remains
  // to undo.
  SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(u">"));
  EXPECT_FALSE(SendMessageW(edit, EM_CANUNDO, 0, 0));
  // The limit cuts what is inserted; 0 means as much as can be.
  SetWindowTextW(edit, u"");
  SendMessageW(edit, EM_LIMITTEXT, 4, 0);
  EXPECT_EQ(4, SendMessageW(edit, EM_GETLIMITTEXT, 0, 0));
  // Only 4 of the 6 characters fit the limit of 4.
  SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"abcdef"));
  EXPECT_EQ(u"abcd", textOf(edit));
  SendMessageW(edit, EM_LIMITTEXT, 0, 0);
  // After a limit of 0, EM_GETLIMITTEXT reports 0x7FFFFFFE.
  EXPECT_EQ(0x7FFFFFFE, SendMessageW(edit, EM_GETLIMITTEXT, 0, 0));
  // Password characters change what is shown, never the text; margins are kept.
  SendMessageW(edit, EM_SETPASSWORDCHAR, '*', 0);
  EXPECT_EQ('*', SendMessageW(edit, EM_GETPASSWORDCHAR, 0, 0));
  EXPECT_EQ(u"abcd", textOf(edit));
  SendMessageW(edit, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELONG(3, 4));
  EXPECT_EQ(MAKELONG(3, 4), SendMessageW(edit, EM_GETMARGINS, 0, 0));
  HWND secret = child(u"EDIT", ES_PASSWORD, 10, 80, 100, 20, 6);
  // A window created with ES_PASSWORD already reports '*' without any EM_SETPASSWORDCHAR.
  EXPECT_EQ('*', SendMessageW(secret, EM_GETPASSWORDCHAR, 0, 0));
}

TEST_F(SystemControls, EditTapPlacesTheCaretAndEnterBreaksMultiLineText) {
  HWND edit = child(u"EDIT", ES_MULTILINE, 10, 10, 150, 60, 5, u"abcdef");
  pump();
  // The edit starts at x 10, so x 11 is its first pixel, left of the first character's middle.
  tap(11, 12);  // before the first character
  EXPECT_EQ(edit, GetFocus());
  EXPECT_EQ(0, LOWORD(SendMessageW(edit, EM_GETSEL, 0, 0)));
  tap(150, 12);  // right of the text: the end of the line
  EXPECT_EQ(6, LOWORD(SendMessageW(edit, EM_GETSEL, 0, 0)));
  key(VK_RETURN, false);
  key(VK_RETURN, true);
  key('G', false);
  key('G', true);
  pump();
  EXPECT_EQ(u"abcdef\r\ng", textOf(edit));
  EXPECT_EQ(2, SendMessageW(edit, EM_GETLINECOUNT, 0, 0));
  // The text is drawn: some ink in the first line.
  UpdateWindow(edit);
  int ink = 0;
  // Counts the pixels in the first row's area that differ from the window colour. More than 10
  // means glyphs were drawn.
  for (int x = 11; x < 60; ++x)
    for (int y = 10; y < 24; ++y) ink += VorkControl_ScreenPixel(x, y) != static_cast<int32_t>(GetSysColor(COLOR_WINDOW));
  EXPECT_GT(ink, 10);
}

TEST_F(SystemControls, EditNotifiesUpdateBeforeChangeAndMaxTextWhenTheLimitCuts) {
  HWND edit = child(u"EDIT", ES_AUTOHSCROLL, 10, 10, 150, 20, 5, u"ab");
  SendMessageW(edit, EM_LIMITTEXT, 5, 0);
  SendMessageW(edit, EM_SETSEL, 2, 2);
  seen.clear();
  SendMessageW(edit, WM_CHAR, 'c', 0);
  // The single character 'c' fits under the limit of 5 and brings EN_UPDATE, then EN_CHANGE.
  EXPECT_EQ((std::vector<WORD>{EN_UPDATE, EN_CHANGE}), codesOf(take(WM_COMMAND)));
  // A paste beyond the limit is cut to fit, and the parent hears of it.
  setClipboard(u"defgh");
  // "abc" leaves room for 2 of the 5 pasted characters, which gives "abcde". EN_MAXTEXT comes
  // first, then the usual update and change.
  SendMessageW(edit, WM_PASTE, 0, 0);
  EXPECT_EQ(u"abcde", textOf(edit));
  EXPECT_EQ((std::vector<WORD>{EN_MAXTEXT, EN_UPDATE, EN_CHANGE}), codesOf(take(WM_COMMAND)));
  // Full: a key changes nothing and says why.
  SendMessageW(edit, WM_CHAR, 'x', 0);
  EXPECT_EQ(u"abcde", textOf(edit));
  EXPECT_EQ((std::vector<WORD>{EN_MAXTEXT}), codesOf(take(WM_COMMAND)));
  // A line break is never cut in half.
  HWND area = child(u"EDIT", ES_MULTILINE, 10, 40, 150, 60, 6, u"abcd");
  SendMessageW(area, EM_LIMITTEXT, 5, 0);
  SendMessageW(area, EM_SETSEL, 4, 4);
  // CR LF takes two characters and only one is free under the limit, so nothing goes in.
  SendMessageW(area, WM_CHAR, '\r', 0);
  EXPECT_EQ(u"abcd", textOf(area));
}

TEST_F(SystemControls, EditClipboardKeysAndMessages) {
  HWND edit = child(u"EDIT", ES_AUTOHSCROLL, 10, 10, 150, 20, 5, u"hello world");
  pump();
  SetFocus(edit);
  SendMessageW(edit, EM_SETSEL, 0, 5);
  chord(VK_CONTROL, 'C');
  EXPECT_EQ(u"hello", clipboard());
  EXPECT_EQ(u"hello world", textOf(edit));
  SendMessageW(edit, EM_SETSEL, 5, 11);
  chord(VK_CONTROL, 'X');
  EXPECT_EQ(u" world", clipboard());
  EXPECT_EQ(u"hello", textOf(edit));
  SendMessageW(edit, EM_SETSEL, 0, 0);
  chord(VK_CONTROL, 'V');
  // " world" from the cut is pasted at 0, and the caret ends after it, at 6.
  EXPECT_EQ(u" worldhello", textOf(edit));
  EXPECT_EQ(std::make_pair(DWORD{6}, DWORD{6}), selectionOf(edit));

  struct Case {
    const char* what;
    DWORD style;
    UINT message;
    const char16_t* clip;
    const char16_t* wantText;
    const char16_t* wantClip;
  } cases[] = {
      {"copy", 0, WM_COPY, u"old", u"abcdef", u"bcd"},
      {"cut", 0, WM_CUT, u"old", u"aef", u"bcd"},
      {"clear leaves the clipboard", 0, WM_CLEAR, u"old", u"aef", u"old"},
      {"paste replaces the selection", 0, WM_PASTE, u"XY", u"aXYef", u"XY"},
      {"one line takes the first line", 0, WM_PASTE, u"1\r\n2", u"a1ef", u"1\r\n2"},
      {"read-only: no cut", ES_READONLY, WM_CUT, u"old", u"abcdef", u"old"},
      {"read-only: copy", ES_READONLY, WM_COPY, u"old", u"abcdef", u"bcd"},
      {"read-only: no paste", ES_READONLY, WM_PASTE, u"XY", u"abcdef", u"XY"},
      {"password: no copy", ES_PASSWORD, WM_COPY, u"old", u"abcdef", u"old"},
      {"password: no cut", ES_PASSWORD, WM_CUT, u"old", u"abcdef", u"old"},
  };
  // A fresh field per case holds "abcdef" with 1..4, "bcd", selected. A single-line field pasting
  // "1\r\n2" keeps only "1". Read-only refuses cut and paste but allows copy, and a password field
  // refuses both copy and cut.
  for (const Case& c : cases) {
    HWND field = child(u"EDIT", c.style, 10, 40, 150, 20, 6, u"abcdef");
    setClipboard(c.clip);
    SendMessageW(field, EM_SETSEL, 1, 4);
    SendMessageW(field, c.message, 0, 0);
    EXPECT_EQ(c.wantText, textOf(field)) << c.what;
    EXPECT_EQ(c.wantClip, clipboard()) << c.what;
    DestroyWindow(field);
  }
  // Nothing selected: copying and cutting leave the clipboard alone.
  setClipboard(u"kept");
  SendMessageW(edit, EM_SETSEL, 2, 2);
  SendMessageW(edit, WM_CUT, 0, 0);
  SendMessageW(edit, WM_COPY, 0, 0);
  EXPECT_EQ(u"kept", clipboard());
  EXPECT_EQ(u" worldhello", textOf(edit));
}

TEST_F(SystemControls, EditUndoTakesBackOneStepAndUndoingItRedoes) {
  HWND edit = child(u"EDIT", ES_MULTILINE, 10, 10, 150, 60, 5, u"note");
  pump();
  SetFocus(edit);
  EXPECT_FALSE(SendMessageW(edit, EM_CANUNDO, 0, 0));  // a new text has nothing to undo
  SendMessageW(edit, EM_SETSEL, 4, 4);
  // " abc" typed after "note". Backspace removes the 'c' and 'D' types 'd', giving "note abd" as a
  // single step.
  typeKeys(" ABC");
  key(VK_BACK, false);
  key(VK_BACK, true);
  typeKeys("D");
  EXPECT_EQ(u"note abd", textOf(edit));
  // The run of typing, mended by Backspace, is one step.
  chord(VK_CONTROL, 'Z');
  EXPECT_EQ(u"note", textOf(edit));
  // A second undo undoes the undo, bringing the typed run back.
  chord(VK_CONTROL, 'Z');
  EXPECT_EQ(u"note abd", textOf(edit));
  EXPECT_EQ(std::make_pair(DWORD{4}, DWORD{8}), selectionOf(edit));  // what came back is selected

  // Backspacing past the run's start takes old text into the step.
  SendMessageW(edit, EM_SETSEL, 8, 8);
  // Char 8 is Backspace. "note abd" + 'e' is "note abde", and three backspaces remove 'e', 'd' and
  // 'b'. Undo restores "note abd", so the step kept the old "bd" and dropped the new 'e'.
  SendMessageW(edit, WM_CHAR, 'e', 0);
  for (int i = 0; i < 3; ++i) SendMessageW(edit, WM_CHAR, 8, 0);
  EXPECT_EQ(u"note a", textOf(edit));
  SendMessageW(edit, WM_UNDO, 0, 0);
  EXPECT_EQ(u"note abd", textOf(edit));

  // Moving the caret ends a run: the next typing is a step of its own.
  SendMessageW(edit, EM_SETSEL, 0, 0);
  // '1' at 0 makes "1note abd". End moves the caret, so the '2' after it is undone alone.
  SendMessageW(edit, WM_CHAR, '1', 0);
  key(VK_END, false);
  key(VK_END, true);
  pump();
  SendMessageW(edit, WM_CHAR, '2', 0);
  EXPECT_TRUE(SendMessageW(edit, EM_UNDO, 0, 0));
  EXPECT_EQ(u"1note abd", textOf(edit));

  // Delete forward and cuts are steps; the undo buffer can be emptied.
  SendMessageW(edit, EM_SETSEL, 0, 0);
  for (int i = 0; i < 2; ++i) {
    // Two forward deletes at 0 remove "1n", leaving "ote abd".
    key(VK_DELETE, false);
    key(VK_DELETE, true);
  }
  pump();
  EXPECT_EQ(u"ote abd", textOf(edit));
  SendMessageW(edit, EM_UNDO, 0, 0);
  EXPECT_EQ(u"1note abd", textOf(edit));
  SendMessageW(edit, EM_SETSEL, 1, 5);
  // Cuts "note" (1..5); the undo puts it back.
  SendMessageW(edit, WM_CUT, 0, 0);
  SendMessageW(edit, EM_UNDO, 0, 0);
  EXPECT_EQ(u"1note abd", textOf(edit));
  SendMessageW(edit, EM_EMPTYUNDOBUFFER, 0, 0);
  // WM_UNDO with an emptied buffer answers FALSE and leaves the text as it was.
  EXPECT_FALSE(SendMessageW(edit, WM_UNDO, 0, 0));
  EXPECT_EQ(u"1note abd", textOf(edit));
  // Read-only text is not undone.
  SendMessageW(edit, EM_SETSEL, 0, 1);
  // Clears the leading '1', giving "note abd". Once read-only is set, that clear cannot be undone.
  SendMessageW(edit, WM_CLEAR, 0, 0);
  SendMessageW(edit, EM_SETREADONLY, TRUE, 0);
  EXPECT_FALSE(SendMessageW(edit, EM_UNDO, 0, 0));
  EXPECT_EQ(u"note abd", textOf(edit));
}

// Lines kept as the text changes must be the lines of the text laid out afresh.
TEST_F(SystemControls, EditLinesFollowEditsAsIfLaidOutAfresh) {
  struct Case {
    const char* what;
    DWORD style;
  } cases[] = {{"lines", ES_MULTILINE | ES_AUTOHSCROLL}, {"wrapped", ES_MULTILINE}};
  for (const Case& c : cases) {
    HWND edit = child(u"EDIT", c.style, 10, 10, 90, 200, 5);
    HWND fresh = child(u"EDIT", c.style, 10, 10, 90, 200, 6);
    // A fixed seed makes the 400 edits the same on every run, so a failing step can be replayed.
    std::mt19937 random(11);
    const char16_t* pieces[] = {u"a", u" ", u"\r\n", u"word ", u"longerwordthanarow", u""};
    for (int step = 0; step < 400; ++step) {
      int length = GetWindowTextLengthW(edit);
      // from runs over 0..length and to over from..from + 2, clamped to the end. Each step deletes
      // up to two characters and inserts a piece; the empty piece makes it a pure deletion.
      int from = static_cast<int>(random() % static_cast<unsigned>(length + 1));
      int to = std::min(length, from + static_cast<int>(random() % 3));
      SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(from), to);
      SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(pieces[random() % 6]));
      WCHAR text[4096];
      GetWindowTextW(edit, text, 4096);
      // The second edit takes the whole text at once. Its line starts are the layout the edited
      // control must match.
      SetWindowTextW(fresh, text);
      // ASSERT stops at the first mismatch. The message names the case, the step, the replaced
      // range and the text with its breaks spelled out.
      ASSERT_EQ(lineStartsOf(fresh), lineStartsOf(edit)) << c.what << " step " << step << " " << from << "-" << to << " " << shownText(text);
    }
    DestroyWindow(edit);
    DestroyWindow(fresh);
  }
}

TEST_F(SystemControls, EditWrapsLongLinesWithoutHorizontalScrolling) {
  HWND wrapped = child(u"EDIT", ES_MULTILINE, 10, 10, 100, 100, 5);
  HWND across = child(u"EDIT", ES_MULTILINE | ES_AUTOHSCROLL, 10, 120, 100, 100, 6);
  HWND barred = child(u"EDIT", ES_MULTILINE | WS_HSCROLL, 120, 120, 100, 100, 7);
  const char16_t* note = u"the quick brown fox jumps over the lazy dog\r\nand away";
  for (HWND e : {wrapped, across, barred}) SetWindowTextW(e, note);
  // ES_AUTOHSCROLL, or a horizontal bar, keeps each hard line as one row: two lines, two rows.
  EXPECT_EQ(2, SendMessageW(across, EM_GETLINECOUNT, 0, 0));
  EXPECT_EQ(2, SendMessageW(barred, EM_GETLINECOUNT, 0, 0));
  LRESULT rows = SendMessageW(wrapped, EM_GETLINECOUNT, 0, 0);
  EXPECT_GT(rows, 3);
  // Rows break after a space: each wrapped row starts a word.
  for (LRESULT row = 1; row < rows; ++row) {
    LRESULT start = SendMessageW(wrapped, EM_LINEINDEX, static_cast<WPARAM>(row), 0);
    // Row is at least 1 here, so start - 1 is a valid index into note.
    EXPECT_TRUE(note[start - 1] == u' ' || note[start - 1] == u'\n') << row;
    EXPECT_EQ(row, SendMessageW(wrapped, EM_LINEFROMCHAR, static_cast<WPARAM>(start), 0));
  }
  // Narrower, more rows; a word longer than a row is broken inside.
  MoveWindow(wrapped, 10, 10, 60, 100, TRUE);
  EXPECT_GT(SendMessageW(wrapped, EM_GETLINECOUNT, 0, 0), rows);
  // A single 52-letter word has no space to break at, yet still takes more than one row.
  SetWindowTextW(wrapped, u"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz");
  EXPECT_GT(SendMessageW(wrapped, EM_GETLINECOUNT, 0, 0), 1);
  // Down moves along the rows.
  SendMessageW(wrapped, EM_SETSEL, 0, 0);
  SendMessageW(wrapped, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(1, SendMessageW(wrapped, EM_LINEFROMCHAR, static_cast<WPARAM>(-1), 0));
}

TEST_F(SystemControls, EditKeepsTheCaretInViewAndSelectsByDragging) {
  HWND area = child(u"EDIT", ES_MULTILINE | ES_AUTOHSCROLL, 10, 10, 150, 60, 5);
  pump();
  SetFocus(area);
  for (int i = 0; i < 12; ++i) {
    SendMessageW(area, WM_CHAR, 'x', 0);
    SendMessageW(area, WM_CHAR, '\r', 0);
  }
  LRESULT first = SendMessageW(area, EM_GETFIRSTVISIBLELINE, 0, 0);
  EXPECT_GT(first, 0);
  int rowHeight = 0;
  {
    HDC dc = GetDC(area);
    TEXTMETRICW m{};
    // The row height comes from the font the edit reports, measured on the edit's own DC.
    SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(area, WM_GETFONT, 0, 0)));
    GetTextMetricsW(dc, &m);
    ReleaseDC(area, dc);
    rowHeight = m.tmHeight;
  }
  // Rows first through 12 inclusive must fit in the 60-pixel height, so the caret's row is shown.
  EXPECT_LE((12 - first + 1) * rowHeight, 60);  // the caret's row is in view
  SendMessageW(area, EM_SETSEL, 0, 0);
  EXPECT_EQ(0, SendMessageW(area, EM_GETFIRSTVISIBLELINE, 0, 0));

  // A new selection elsewhere takes the old one's highlight away.
  SetWindowTextW(area, u"one\r\ntwo\r\nthree");
  SendMessageW(area, EM_SETSEL, 0, 8);  // over two lines
  UpdateWindow(area);
  auto highlighted = [] {
    COLORREF c = GetSysColor(COLOR_HIGHLIGHT);  // the screen reads 0xRRGGBB
    // COLORREF keeps red in the low byte. The channels are repacked as 0xRRGGBB to match what
    // VorkControl_ScreenPixel returns.
    auto mark = static_cast<int32_t>((GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c));
    int marked = 0;
    for (int x = 10; x < 160; ++x)
      for (int y = 10; y < 70; ++y) marked += VorkControl_ScreenPixel(x, y) == mark;
    return marked;
  };
  EXPECT_GT(highlighted(), 0);
  SendMessageW(area, EM_SETSEL, 12, 12);
  UpdateWindow(area);
  // 12..12 is only a caret, so no pixel of the highlight colour may remain.
  EXPECT_EQ(0, highlighted());

  // Dragging across a field selects what the pointer passed over, whichever way.
  HWND field = child(u"EDIT", ES_AUTOHSCROLL, 10, 100, 200, 20, 6, u"abcdefghij");
  pump();
  // x 11 is just inside the field's left edge; the drag to x 60 covers several characters.
  pointer(MOUSEEVENTF_LEFTDOWN, 11, 110);
  pointer(0, 60, 110);
  pointer(MOUSEEVENTF_LEFTUP, 60, 110);
  pump();
  auto forward = selectionOf(field);
  EXPECT_EQ(0u, forward.first);
  EXPECT_GT(forward.second, 3u);
  // The same span dragged right to left has to give the same ordered selection.
  pointer(MOUSEEVENTF_LEFTDOWN, 60, 110);
  pointer(0, 11, 110);
  pointer(MOUSEEVENTF_LEFTUP, 11, 110);
  pump();
  EXPECT_EQ(forward, selectionOf(field));
  // Shift with End and Home selects to the ends.
  SendMessageW(field, EM_SETSEL, 3, 3);
  // The anchor stays at 3: Shift+End extends to 10, and Shift+Home then selects 0..3.
  chord(VK_SHIFT, VK_END);
  EXPECT_EQ(std::make_pair(DWORD{3}, DWORD{10}), selectionOf(field));
  chord(VK_SHIFT, VK_HOME);
  EXPECT_EQ(std::make_pair(DWORD{0}, DWORD{3}), selectionOf(field));
}

TEST_F(SystemControls, EditCaretBlinksWhileFocused) {
  UINT blink = GetCaretBlinkTime();
  EXPECT_GT(blink, 0u);
  // A blink time of 0 is refused.
  EXPECT_FALSE(SetCaretBlinkTime(0));
  HWND edit = child(u"EDIT", ES_AUTOHSCROLL, 10, 10, 100, 20, 5);
  pump();
  SetFocus(edit);
  UpdateWindow(edit);
  auto caretInk = [] {
    int ink = 0;
    // The caret sits at the start of the empty field, within x 10..13.
    for (int x = 10; x < 14; ++x)
      for (int y = 12; y < 28; ++y) ink += VorkControl_ScreenPixel(x, y) != static_cast<int32_t>(GetSysColor(COLOR_WINDOW));
    return ink;
  };
  EXPECT_GT(caretInk(), 0);
  // Each tick of the caret's timer hides or shows it.
  SendMessageW(edit, WM_TIMER, 0xED17, 0);
  UpdateWindow(edit);
  EXPECT_EQ(0, caretInk());
  SendMessageW(edit, WM_TIMER, 0xED17, 0);
  UpdateWindow(edit);
  EXPECT_GT(caretInk(), 0);
  // Focus moving away takes the caret with it, whatever phase the blink was in.
  SetFocus(top);
  UpdateWindow(edit);
  EXPECT_EQ(0, caretInk());
}

}  // namespace

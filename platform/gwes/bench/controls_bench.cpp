// Costs of the system control classes: filling a list box and typing into an edit control,
// each beside the same number of messages to a window with the default procedure, and
// typing into long texts beside short ones.
#include <benchmark/benchmark.h>

#include <string>

#include "winuser.h"

namespace {

HWND make(const char16_t* cls, DWORD style) {
  return CreateWindowExW(0, cls, u"", WS_VISIBLE | style, 0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
}

LRESULT plainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND plainWindow() {
  static bool registered = false;
  if (!registered) {
    WNDCLASSW c{};
    c.lpfnWndProc = plainProc;
    c.lpszClassName = u"BenchPlain";
    RegisterClassW(&c);
    registered = true;
  }
  return make(u"BenchPlain", 0);
}

void drain() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// Per iteration, sends `message` range(0) times to `window`, after `reset` where one is given
// (out of the count's way: it runs once per iteration), and counts an item a message. The
// window goes afterwards.
void sendPerItem(benchmark::State& state, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                 void (*reset)(HWND) = nullptr) {
  for (auto _ : state) {
    if (reset) reset(window);
    for (int i = 0; i < state.range(0); ++i) SendMessageW(window, message, wParam, lParam);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  DestroyWindow(window);
  drain();
}

const auto reading = reinterpret_cast<LPARAM>(u"Reading 0000");

// Baseline: one message per item to a window that only stores a text.
void BM_PlainWindowSetText(benchmark::State& state) {
  sendPerItem(state, plainWindow(), WM_SETTEXT, 0, reading);
}
BENCHMARK(BM_PlainWindowSetText)->Arg(100)->Arg(1000);

void BM_ListBoxFill(benchmark::State& state) {
  sendPerItem(state, make(u"LISTBOX", LBS_NOTIFY | WS_VSCROLL), LB_ADDSTRING, 0, reading,
              [](HWND list) { SendMessageW(list, LB_RESETCONTENT, 0, 0); });
}
BENCHMARK(BM_ListBoxFill)->Arg(100)->Arg(1000);

void BM_PlainWindowCharacters(benchmark::State& state) { sendPerItem(state, plainWindow(), WM_CHAR, 'a', 0); }
BENCHMARK(BM_PlainWindowCharacters)->Arg(100)->Arg(1000);

void BM_EditTyping(benchmark::State& state) {
  sendPerItem(state, make(u"EDIT", ES_MULTILINE), WM_CHAR, 'a', 0, [](HWND edit) { SetWindowTextW(edit, u""); });
}
BENCHMARK(BM_EditTyping)->Arg(100)->Arg(1000);

// Typing at the end of a text of range(0) characters, per key: a character and a Backspace
// by turns keep the length. Single-line fields scroll across (ES_AUTOHSCROLL); multi-line
// areas wrap. With range(1), each key is also painted, as on the screen.
void typeAtLength(benchmark::State& state, DWORD style) {
  HWND edit = make(u"EDIT", style);
  std::u16string text;
  while (text.size() < static_cast<size_t>(state.range(0))) text += u"note ";
  text.resize(static_cast<size_t>(state.range(0)));
  SetWindowTextW(edit, text.c_str());
  SendMessageW(edit, EM_SETSEL, text.size(), text.size());
  SetFocus(edit);
  UpdateWindow(edit);
  bool paint = state.range(1) != 0;
  for (auto _ : state) {
    SendMessageW(edit, WM_CHAR, 'a', 0);
    if (paint) UpdateWindow(edit);
    SendMessageW(edit, WM_CHAR, 8, 0);
    if (paint) UpdateWindow(edit);
  }
  state.SetItemsProcessed(state.iterations() * 2);
  DestroyWindow(edit);
  drain();
}

void BM_EditTypingSingleLine(benchmark::State& state) { typeAtLength(state, ES_AUTOHSCROLL); }
BENCHMARK(BM_EditTypingSingleLine)->ArgsProduct({{100, 1000, 10000}, {0, 1}});

void BM_EditTypingMultiLine(benchmark::State& state) { typeAtLength(state, ES_MULTILINE | ES_AUTOVSCROLL); }
BENCHMARK(BM_EditTypingMultiLine)->ArgsProduct({{100, 1000, 10000}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();

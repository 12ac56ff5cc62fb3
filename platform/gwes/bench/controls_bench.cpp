// Costs of the system control classes: filling a list box and typing into an edit control,
// each beside the same number of messages to a window with the default procedure.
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

// Baseline: one message per item to a window that only stores a text.
void BM_PlainWindowSetText(benchmark::State& state) {
  HWND window = plainWindow();
  for (auto _ : state) {
    for (int i = 0; i < state.range(0); ++i) SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"Reading 0000"));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  DestroyWindow(window);
  drain();
}
BENCHMARK(BM_PlainWindowSetText)->Arg(100)->Arg(1000);

void BM_ListBoxFill(benchmark::State& state) {
  HWND list = make(u"LISTBOX", LBS_NOTIFY | WS_VSCROLL);
  for (auto _ : state) {
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (int i = 0; i < state.range(0); ++i) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Reading 0000"));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  DestroyWindow(list);
  drain();
}
BENCHMARK(BM_ListBoxFill)->Arg(100)->Arg(1000);

void BM_PlainWindowCharacters(benchmark::State& state) {
  HWND window = plainWindow();
  for (auto _ : state) {
    for (int i = 0; i < state.range(0); ++i) SendMessageW(window, WM_CHAR, 'a', 0);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  DestroyWindow(window);
  drain();
}
BENCHMARK(BM_PlainWindowCharacters)->Arg(100)->Arg(1000);

void BM_EditTyping(benchmark::State& state) {
  HWND edit = make(u"EDIT", ES_MULTILINE);
  for (auto _ : state) {
    SetWindowTextW(edit, u"");
    for (int i = 0; i < state.range(0); ++i) SendMessageW(edit, WM_CHAR, 'a', 0);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  DestroyWindow(edit);
  drain();
}
BENCHMARK(BM_EditTyping)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();

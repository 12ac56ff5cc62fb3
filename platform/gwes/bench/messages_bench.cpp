// A message sent to one of the calling thread's own windows, beside a direct call of the same
// procedure: what the window system adds to every SendMessageW (finding the window and its
// procedure). The procedure does nothing, so the difference is all lookup. Also the same for
// GetWindowLongPtrW's user data slot, which control procedures read on every message.
#include <benchmark/benchmark.h>

#include "winuser.h"

namespace {

LRESULT emptyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) return 0;
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND emptyWindow() {
  static HWND window = [] {
    WNDCLASSW c{};
    c.lpfnWndProc = emptyProc;
    c.lpszClassName = u"BenchEmpty";
    RegisterClassW(&c);
    HWND made = CreateWindowExW(0, u"BenchEmpty", nullptr, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(made, GWL_USERDATA, 42);
    return made;
  }();
  return window;
}

// The floor: the procedure called directly, through a pointer the compiler cannot see through.
void DirectCallToEmptyProcedure(benchmark::State& state) {
  HWND window = emptyWindow();
  WNDPROC proc = emptyProc;
  for (auto _ : state) {
    benchmark::DoNotOptimize(proc);
    benchmark::DoNotOptimize(proc(window, WM_COMMAND, 1, 0));
  }
}
BENCHMARK(DirectCallToEmptyProcedure);

void SendToEmptyProcedure(benchmark::State& state) {
  HWND window = emptyWindow();
  for (auto _ : state) benchmark::DoNotOptimize(SendMessageW(window, WM_COMMAND, 1, 0));
}
BENCHMARK(SendToEmptyProcedure);

void UserDataOfOwnWindow(benchmark::State& state) {
  HWND window = emptyWindow();
  for (auto _ : state) benchmark::DoNotOptimize(GetWindowLongPtrW(window, GWL_USERDATA));
}
BENCHMARK(UserDataOfOwnWindow);

}  // namespace

BENCHMARK_MAIN();

// Costs of the event path: a plain JNI call to a peer method (the floor), a window message
// dispatched through the callback registry to the same Java method and back, its two halves
// (the callback alone, the window message to a procedure that does nothing), the VM's GetEnv,
// an empty loop, and a message sent to a window of another thread and answered there.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench_vm.h"
#include "controls/controls.h"

namespace {

// All benchmarks share one VM state. The references below are aliases for its fields, so startVm's
// setup is visible to every benchmark.
BenchVm bench;
JavaVM*& vm = bench.vm;
JNIEnv*& env = bench.env;
jobject& peer = bench.peer;
jmethodID scrolled = nullptr;
Display*& display = bench.display;
CallbackTarget* target = nullptr;

// For WM_USER this returns 1 without doing any work, so sending to it measures the window-message
// half alone.
LRESULT emptyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) return 1;
  return DefWindowProcW(window, message, wParam, lParam);
}

// WM_USER's wParam and lParam go to the scroll callback as its two ints, so one message costs one
// callback into Java.
LRESULT peerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) {
    hvlCallbackScroll(target, static_cast<jint>(wParam), static_cast<jint>(lParam));
    return 1;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

bool startVm() {
  // A non-null vm means setup is done. Only the first benchmark to run pays for creating the VM,
  // the peer and the window classes.
  if (vm) return true;
  if (!benchVmStart(bench)) return false;
  // This is the (II)V method that JniCallToPeer calls directly, the same one the callback reaches
  // through the registry.
  scrolled = env->GetMethodID(bench.peerClass, "scrolled", "(II)V");
  benchVmRegister(bench, HVL_CB_SCROLL, "scrolled");
  // The widget is allocated at Control's size and is given only its display before the target is
  // attached.
  auto* widget = static_cast<WidgetHead*>(hvlAllocate(sizeof(Control)));
  widget->display = display;
  target = benchVmAttach(bench, widget);
  WNDCLASSW c{};
  c.lpfnWndProc = peerProc;
  c.lpszClassName = u"BenchPeer";
  RegisterClassW(&c);
  WNDCLASSW e{};
  e.lpfnWndProc = emptyProc;
  e.lpszClassName = u"BenchEmpty";
  RegisterClassW(&e);
  return true;
}

void JniCallToPeer(benchmark::State& state) {
  if (!startVm()) return state.SkipWithError("no VM");
  for (auto _ : state) env->CallVoidMethod(peer, scrolled, 1, 2);
}
BENCHMARK(JniCallToPeer);

// WM_USER sent again and again to a new window of the class.
void sendToNewWindow(benchmark::State& state, const WCHAR* className) {
  if (!startVm()) return state.SkipWithError("no VM");
  // The 1×1 window is created and destroyed outside the timed loop, so each iteration times only
  // SendMessageW.
  HWND window = CreateWindowExW(0, className, nullptr, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(SendMessageW(window, WM_USER, 1, 2));
  DestroyWindow(window);
}

void MessageDispatchedToJava(benchmark::State& state) { sendToNewWindow(state, u"BenchPeer"); }
BENCHMARK(MessageDispatchedToJava);

void CallbackToJava(benchmark::State& state) {
  if (!startVm()) return state.SkipWithError("no VM");
  for (auto _ : state) hvlCallbackScroll(target, 1, 2);
}
BENCHMARK(CallbackToJava);

void MessageToEmptyProcedure(benchmark::State& state) { sendToNewWindow(state, u"BenchEmpty"); }
BENCHMARK(MessageToEmptyProcedure);

void VmGetEnv(benchmark::State& state) {
  if (!startVm()) return state.SkipWithError("no VM");
  for (auto _ : state) {
    JNIEnv* e = nullptr;
    benchmark::DoNotOptimize(vm->GetEnv(reinterpret_cast<void**>(&e), JNI_VERSION_1_1));
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(VmGetEnv);

// Measures the benchmark loop's own overhead, to subtract from the other results.
void EmptyLoop(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(++i);
}
BENCHMARK(EmptyLoop);

void PostedMessageThroughTheEventLoop(benchmark::State& state) {
  if (!startVm()) return state.SkipWithError("no VM");
  HWND window = CreateWindowExW(0, u"BenchPeer", nullptr, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  MSG message;
  // Each iteration posts one WM_USER and then takes one message from the queue and dispatches it
  // through the window procedure.
  for (auto _ : state) {
    PostMessageW(window, WM_USER, 1, 2);
    PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  DestroyWindow(window);
}
BENCHMARK(PostedMessageThroughTheEventLoop);

void CrossThreadSendRoundTrip(benchmark::State& state) {
  // The UI thread stores the window here once it exists. The main thread spins until it is
  // non-null before sending.
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> done{false};
  std::thread ui([&] {
    WNDCLASSW c{};
    c.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
      // The echo returns wParam + 1, so each send gets an answer computed on the UI thread.
      return m == WM_USER ? static_cast<LRESULT>(wp + 1) : DefWindowProcW(w, m, wp, lp);
    };
    c.lpszClassName = u"BenchEcho";
    RegisterClassW(&c);
    window = CreateWindowExW(0, u"BenchEcho", nullptr, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    MSG m;
    while (!done) {
      // The wait lasts at most 100 ms, so done is checked at least that often even when no message
      // arrives.
      MsgWaitForMultipleObjectsEx(0, nullptr, 100, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    DestroyWindow(window);
    UnregisterClassW(u"BenchEcho", nullptr);
  });
  while (!window) std::this_thread::yield();
  // SendMessageW to another thread's window blocks until that thread has dispatched the message
  // and answered it.
  for (auto _ : state) benchmark::DoNotOptimize(SendMessageW(window, WM_USER, 1, 0));
  done = true;
  // The WM_NULL wakes the UI thread's wait, so it sees done without waiting for the timeout.
  PostMessageW(window, WM_NULL, 0, 0);
  ui.join();
}
// The work happens on the UI thread, so real time is measured instead of this thread's CPU time.
BENCHMARK(CrossThreadSendRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

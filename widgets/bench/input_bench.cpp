// A pointer event from the device's input to the Java callback and back: SendInput, the event
// loop's peek, translate and dispatch, the common window procedure and the translation, the
// callback into Java. Beside it the floor: the same Java method called straight through JNI.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_vm.h"
#include "shells/shells.h"

namespace {

BenchVm bench;
JavaVM*& vm = bench.vm;
JNIEnv*& env = bench.env;
jobject& peer = bench.peer;
jmethodID pointerEvent = nullptr;
Display*& display = bench.display;
Control* control = nullptr;

bool start() {
  if (vm) return control != nullptr;
  if (!benchVmStart(bench)) return false;
  pointerEvent = env->GetMethodID(bench.peerClass, "pointerEvent", "(IIIII)V");
  benchVmRegister(bench, HVL_CB_POINTER, "pointerEvent");
  benchVmRegister(bench, HVL_CB_POINTER_PRESSED, "pointerPressed");

  // A shell stand-in filling the screen and one control on it.
  auto* shell = static_cast<Shell*>(hvlAllocate(sizeof(Shell)));
  Control& base = shell->scrollable.control;
  benchVmOwner(bench, &base, u"BenchShell", WS_VISIBLE, 240, 320);
  auto* node = static_cast<ShellNode*>(std::calloc(1, sizeof(ShellNode)));
  node->shell = shell;
  display->enabledShells = node;
  ErrorState error{};
  control = _Control_New(u"STATIC", sizeof(Control), nullptr, &base, 0, 0x46010000u | WS_VISIBLE, 0, &error);
  if (!control) return false;
  SetWindowPos(control->window, nullptr, 20, 20, 200, 200, SWP_NOZORDER);
  benchVmAttach(bench, &control->head);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  return true;
}

void inject(DWORD flags, int x = 0, int y = 0) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  input.mi.dx = x * 65535 / 239;
  input.mi.dy = y * 65535 / 319;
  SendInput(1, &input, sizeof input);
}

// The event loop's step, as Display_ReadAndDispatch takes it.
void dispatchAll() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

void JniCallToPointerEvent(benchmark::State& state) {
  if (!start()) return state.SkipWithError("no VM or control");
  for (auto _ : state) env->CallVoidMethod(peer, pointerEvent, 3, 10, 10, 0, 0);
}
BENCHMARK(JniCallToPointerEvent);

void PointerMoveFromSendInputToJava(benchmark::State& state) {
  if (!start()) return state.SkipWithError("no VM or control");
  int i = 0;
  for (auto _ : state) {
    inject(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 50 + (i & 7), 60);
    ++i;
    dispatchAll();
  }
}
BENCHMARK(PointerMoveFromSendInputToJava);

// A tap is a move, a press (with its own move and the press question to Java) and a release.
void StylusTapFromSendInputToJava(benchmark::State& state) {
  if (!start()) return state.SkipWithError("no VM or control");
  int i = 0;
  for (auto _ : state) {
    // Far apart, so that no two presses make a double click.
    inject(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 30 + (i & 1) * 150, 60);
    inject(MOUSEEVENTF_LEFTDOWN);
    inject(MOUSEEVENTF_LEFTUP);
    ++i;
    dispatchAll();
  }
}
BENCHMARK(StylusTapFromSendInputToJava);

}  // namespace

BENCHMARK_MAIN();

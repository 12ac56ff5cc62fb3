// Choosing a menu item: WM_COMMAND from the menu to a control, through the command table to
// the item's select operation and callback 8 in Java, beside the bare JNI call to the same
// peer method (the floor) and the same message to a procedure that does nothing. The rest
// shows where the time goes: the bare call with the one exception check the JNI rules ask of
// a native that may call Java again, the select operation and the callback without the window
// message.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_vm.h"
#include "shells/menu_items.h"

extern "C" {
JNIEXPORT jint JNICALL Java_com_zel_hvl_eswt_OS_DropDownMenu_1New(JNIEnv*, jclass, jint, jint);
JNIEXPORT jint JNICALL Java_com_zel_hvl_eswt_OS_PushMenuItem_1New(JNIEnv*, jclass, jint, jint);
}

namespace {

BenchVm bench;
JavaVM*& vm = bench.vm;
JNIEnv*& env = bench.env;
jobject& peer = bench.peer;
jmethodID chosen = nullptr;
Display*& display = bench.display;
Control* control = nullptr;
MenuItem* item = nullptr;
int commandId = 0;

LRESULT emptyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) return 0;
  return DefWindowProcW(window, message, wParam, lParam);
}

bool startVm() {
  if (vm) return true;
  if (!benchVmStart(bench)) return false;
  chosen = env->GetMethodID(bench.peerClass, "menuItemChosen", "(I)V");
  benchVmRegister(bench, HVL_CB_MENU_ITEM, "menuItemChosen");
  // A control with the common procedure, owning a menu with one item whose peer is `peer`.
  control = static_cast<Control*>(hvlAllocate(sizeof(Control)));
  benchVmOwner(bench, control, u"BenchMenuOwner", 0, 1, 1);
  registerPlainClass(u"BenchMenuEmpty", emptyProc);
  jint menu = Java_com_zel_hvl_eswt_OS_DropDownMenu_1New(env, nullptr, hvlHandle(control), 0);
  item = hvlRecord<MenuItem>(Java_com_zel_hvl_eswt_OS_PushMenuItem_1New(env, nullptr, menu, 0));
  if (!item) return false;
  benchVmAttach(bench, &item->head);
  commandId = item->commandId;
  return true;
}

void JniCallToPeer(benchmark::State& state) {
  if (!startVm()) return state.SkipWithError("no VM");
  for (auto _ : state) env->CallVoidMethod(peer, chosen, 0);
}
BENCHMARK(JniCallToPeer);

// The JNI rules' share: a native that may call Java again asks the VM about a pending exception.
void JniCallThenExceptionCheck(benchmark::State& state) {
  if (!startVm()) return state.SkipWithError("no VM");
  for (auto _ : state) {
    env->CallVoidMethod(peer, chosen, 0);
    benchmark::DoNotOptimize(env->ExceptionCheck());
  }
}
BENCHMARK(JniCallThenExceptionCheck);

void MenuCommandToJava(benchmark::State& state) {
  if (!startVm()) return state.SkipWithError("no VM");
  for (auto _ : state) benchmark::DoNotOptimize(SendMessageW(control->window, WM_COMMAND, commandId, 0));
}
BENCHMARK(MenuCommandToJava);

// The two halves of the command's path without the window message: the item's select
// operation from the command table, and the callback alone.
void MenuSelectToJava(benchmark::State& state) {
  if (!startVm()) return state.SkipWithError("no VM");
  for (auto _ : state) benchmark::DoNotOptimize(hvlSelectMenuCommand(display, commandId));
}
BENCHMARK(MenuSelectToJava);

void MenuCallbackToJava(benchmark::State& state) {
  if (!startVm()) return state.SkipWithError("no VM");
  CallbackTarget* target = item->head.target;
  for (auto _ : state) hvlCallbackMenuItem(target);
}
BENCHMARK(MenuCallbackToJava);

void CommandToEmptyProcedure(benchmark::State& state) {
  if (!startVm()) return state.SkipWithError("no VM");
  HWND window = CreateWindowExW(0, u"BenchMenuEmpty", nullptr, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(SendMessageW(window, WM_COMMAND, commandId, 0));
  DestroyWindow(window);
}
BENCHMARK(CommandToEmptyProcedure);

}  // namespace

BENCHMARK_MAIN();

// Filling a list: the List_Add native for each item (the Java string taken in, the item
// inserted through the list's procedure, the horizontal extent kept), beside the same number
// of LB_ADDSTRING messages straight to a list box on the system's own procedure. Both empty
// their list after each fill, so every round starts from nothing.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_vm.h"

extern "C" {
JNIEXPORT jint JNICALL Java_com_zel_hvl_eswt_OS_List_1New(JNIEnv*, jclass, jint, jint);
JNIEXPORT void JNICALL Java_com_zel_hvl_eswt_OS_List_1Add(JNIEnv*, jclass, jint, jstring, jint);
JNIEXPORT void JNICALL Java_com_zel_hvl_eswt_OS_List_1RemoveAll(JNIEnv*, jclass, jint);
JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Widget_1Dispose(JNIEnv*, jclass, jint);
}

namespace {

const int itemCount = 100;

BenchVm bench;
JNIEnv*& env = bench.env;
Control* owner = nullptr;
std::vector<jstring> javaItems;
std::vector<std::u16string> items;

// The readings a field list shows: short lines of text, each different.
std::u16string reading(int i) {
  std::string line = "Reading " + std::to_string(i) + ": " + std::to_string(10 + i % 7) + "." +
                     std::to_string(i % 10) + " m";
  return std::u16string(line.begin(), line.end());
}

bool start() {
  if (bench.vm) return owner != nullptr;
  if (!benchVmStart(bench)) return false;
  owner = static_cast<Control*>(hvlAllocate(sizeof(Control)));
  benchVmOwner(bench, owner, u"BenchListOwner", 0, 240, 320);
  for (int i = 0; i < itemCount; ++i) {
    items.push_back(reading(i));
    jstring text = env->NewString(reinterpret_cast<const jchar*>(items.back().data()),
                                  static_cast<jsize>(items.back().size()));
    javaItems.push_back(static_cast<jstring>(env->NewGlobalRef(text)));
    env->DeleteLocalRef(text);
  }
  return true;
}

// The list style of a form: a border, the vertical bar and (with `horizontal`) the horizontal.
jint newList(bool horizontal) {
  jint style = 0x800 | 0x20000 | (horizontal ? 0x10000 : 0);
  jint list = Java_com_zel_hvl_eswt_OS_List_1New(env, nullptr, hvlHandle(owner), style);
  if (list) SetWindowPos(hvlRecord<Control>(list)->window, nullptr, 10, 10, 150, 120, SWP_NOZORDER | SWP_SHOWWINDOW);
  return list;
}

void fillThroughNatives(benchmark::State& state, bool horizontal) {
  if (!start()) return state.SkipWithError("no VM");
  jint list = newList(horizontal);
  if (!list) return state.SkipWithError("no list");
  for (auto _ : state) {
    for (jstring item : javaItems) Java_com_zel_hvl_eswt_OS_List_1Add(env, nullptr, list, item, -1);
    Java_com_zel_hvl_eswt_OS_List_1RemoveAll(env, nullptr, list);
  }
  state.SetItemsProcessed(state.iterations() * itemCount);
  Java_com_zel_hvl_r7tx_OS_Widget_1Dispose(env, nullptr, list);
}

void ListFillThroughNatives(benchmark::State& state) { fillThroughNatives(state, false); }
BENCHMARK(ListFillThroughNatives);

void ListFillWithHorizontalBar(benchmark::State& state) { fillThroughNatives(state, true); }
BENCHMARK(ListFillWithHorizontalBar);

void LbAddStringToDefaultProcedure(benchmark::State& state) {
  if (!start()) return state.SkipWithError("no VM");
  HWND list = CreateWindowExW(0, u"LISTBOX", nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | LBS_NOTIFY |
                              LBS_NOINTEGRALHEIGHT, 10, 10, 150, 120, owner->window, nullptr, nullptr, nullptr);
  for (auto _ : state) {
    for (const auto& item : items) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
  }
  state.SetItemsProcessed(state.iterations() * itemCount);
  DestroyWindow(list);
}
BENCHMARK(LbAddStringToDefaultProcedure);

}  // namespace

BENCHMARK_MAIN();

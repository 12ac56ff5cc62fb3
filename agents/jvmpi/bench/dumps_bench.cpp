// Dump time per MB of heap: a level-2 heap dump (two passes, class dumps, every value) and a
// level-0 dump of a heap of int arrays and small objects, beside a plain copy of the same heap
// bytes measured in the same run. Bytes processed are the heap's live bytes.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "jvmpi.h"
#include "k5sim.h"
#include "provider_bench_vm.h"

namespace {

struct Fixture {
  K5JavaVM* vm = nullptr;
  JVMPI_Interface* jvmpi = nullptr;
  uintptr_t heapBytes = 0;
  size_t dumpBytes = 0;
};

Fixture* current = nullptr;
void notify(JVMPI_Event* event) {
  if ((event->event_type & ~JVMPI_REQUESTED_EVENT) == JVMPI_EVENT_HEAP_DUMP)
    current->dumpBytes = static_cast<size_t>(event->u.heap_dump.end - event->u.heap_dump.begin);
}

Fixture& fixture() {
  static Fixture* made = [] {
    auto* f = new Fixture;
    current = f;
    BenchVm started = startBenchVm(true);
    f->vm = started.vm;
    f->jvmpi = started.jvmpi;
    f->jvmpi->NotifyEvent = notify;
    k5sim_initialized(f->vm);
    // The new space (where objects are allocated) nearly full: 64 KB int arrays and small objects.
    std::string text =
        "class b/Node\n field value I\n field next Lb/Node;\n field count J\nend\nload b/Node\n";
    playBenchScript(f->vm, text);
    K5VMThread* main = f->vm->mainThread;
    k5vm_acquireVMAccess(main);
    K5Class* ints = k5sim_arrayClassOf(f->vm, k5vm_primitiveClass(f->vm, 'I'), 1);
    for (int i = 0; i < 24; i++) k5sim_allocateArray(main, ints, 16384);
    K5Class* node = k5vm_findClass(f->vm, "b/Node", nullptr);
    for (int i = 0; i < 10000; i++) k5sim_allocate(main, node);
    k5vm_releaseVMAccess(main);
    k5gc_iterateHeap(
        f->vm, [](K5JavaVM*, K5MemorySegment*, K5Object* object, void* data) { *static_cast<uintptr_t*>(data) += object->size; },
        &f->heapBytes);
    return f;
  }();
  return *made;
}

void heapDump(benchmark::State& state, jint level) {
  Fixture& f = fixture();
  JVMPI_HeapDumpArg arg{level};
  for (auto _ : state) f.jvmpi->RequestEvent(JVMPI_EVENT_HEAP_DUMP, &arg);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.heapBytes));
  state.counters["heapMB"] = static_cast<double>(f.heapBytes) / (1 << 20);
  state.counters["dumpMB"] = static_cast<double>(f.dumpBytes) / (1 << 20);
}
void BM_HeapDumpLevel2(benchmark::State& state) { heapDump(state, JVMPI_DUMP_LEVEL_2); }
void BM_HeapDumpLevel0(benchmark::State& state) { heapDump(state, JVMPI_DUMP_LEVEL_0); }

// Baseline: copying every live object's bytes once.
void BM_CopyHeapBaseline(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<uint8_t> target(f.heapBytes);
  struct Copy {
    uint8_t* to;
  };
  for (auto _ : state) {
    Copy copy{target.data()};
    k5gc_iterateHeap(
        f.vm,
        [](K5JavaVM*, K5MemorySegment*, K5Object* object, void* data) {
          auto* c = static_cast<Copy*>(data);
          memcpy(c->to, object, object->size);
          c->to += object->size;
        },
        &copy);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.heapBytes));
}

BENCHMARK(BM_CopyHeapBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeapDumpLevel2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeapDumpLevel0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

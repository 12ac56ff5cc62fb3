// Workloads played on the VM: stacks, frames and local references as a walker sees them, and bad input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "k5sim.h"
#include "k5vm.h"

#include "scoped_vm.h"

namespace {

// Each test plays its workload on a VM of its own.
class Workload : public ::testing::Test {
 protected:
  // sim is a member, so each test constructs and tears down its own VM; this only checks that
  // creation worked.
  void SetUp() override { ASSERT_NE(vm, nullptr) << error; }

  // Walks a stack with every thread stopped, as an agent does; returns the frames walked.
  uintptr_t walkStopped(K5StackWalkState* state) {
    k5vm_acquireVMAccess(vm->mainThread);
    k5vm_acquireExclusiveVMAccess(vm->mainThread);
    uintptr_t frames = k5vm_walkStack(vm->mainThread, state);
    k5vm_releaseExclusiveVMAccess(vm->mainThread);
    k5vm_releaseVMAccess(vm->mainThread);
    return frames;
  }

  // sim must stay declared before vm and error, because members are initialized in declaration
  // order and both read sim.
  ScopedVm sim;
  K5JavaVM* vm = sim.vm;
  std::string& error = sim.error;
};

// Copies what the walk reports for one frame, because the walk state's fields are rewritten for
// the next frame.
struct WalkedFrame {
  std::string method;
  uintptr_t pc, jni, slots, locals;
};

// Appends the current frame to the vector in userData1; returning K5_STACKWALK_KEEP_ITERATING lets
// the walk go on to the next frame.
uintptr_t collectFrame(K5VMThread*, K5StackWalkState* state) {
  static_cast<std::vector<WalkedFrame>*>(state->userData1)
      ->push_back({state->method->name, state->pc, state->isJNIFrame, state->objectSlotCount, state->localRefCount});
  return K5_STACKWALK_KEEP_ITERATING;
}

// Frames come innermost first. nat is a JNI frame with its receiver and two local references, go
// is at pc 8, and run holds the receiver a and the slot b, so the walk reports 3 frames.
TEST_F(Workload, StacksShowFramesSlotsAndLocalReferences) {
  ASSERT_EQ(k5sim_playText(vm, "class s/A\n method run ()V\n method go ()V static\n method nat ()V native\nend\n"
                               "load s/A\nmain alloc a s/A\nmain alloc b s/A\nstart t\n"
                               "t call s/A.run()V this=a pc=3\nt slot b\nt call s/A.go()V pc=8\nt slot a\n"
                               "t call s/A.nat()V\nt localref a\nt localref b\n",
                           &error),
            0)
      << error;
  K5VMThread* t = k5sim_namedThread(vm, "t");
  ASSERT_NE(t, nullptr);
  std::vector<WalkedFrame> frames;
  K5StackWalkState state{};
  state.walkThread = t;
  state.frameWalkFunction = collectFrame;
  state.userData1 = &frames;
  EXPECT_EQ(walkStopped(&state), 3u);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].method, "nat");
  EXPECT_EQ(frames[0].jni, 1u);
  EXPECT_EQ(frames[0].slots, 1u);   // the receiver
  EXPECT_EQ(frames[0].locals, 2u);  // its two local references
  EXPECT_EQ(frames[1].method, "go");
  EXPECT_EQ(frames[1].pc, 8u);
  EXPECT_EQ(frames[1].slots, 1u);   // static: no receiver, one local variable
  EXPECT_EQ(frames[2].slots, 2u);   // receiver and a local variable
  // Depth limits the walk; returning drops the native frame's references.
  state.maxFrames = 2;
  frames.clear();
  EXPECT_EQ(k5vm_walkStack(vm->mainThread, &state), 2u);
  ASSERT_EQ(k5sim_playText(vm, "t return\nmain slot a\n", &error), -1);
  EXPECT_EQ(error, "line 2: the thread has no frame");
  frames.clear();
  // With maxFrames 0 the walk covers the whole stack, here both remaining frames.
  state.maxFrames = 0;
  k5vm_walkStack(vm->mainThread, &state);
  ASSERT_EQ(frames.size(), 2u);
  // The innermost frame is now go, which has no local references.
  EXPECT_EQ(frames[0].locals, 0u);
}

// Frames are reused at the same depth: a new call sees only its own receiver and slots,
// however many the frame held before, and a native frame's local references end with it.
TEST_F(Workload, ReusedFramesShowOnlyTheirOwnSlots) {
  ASSERT_EQ(k5sim_playText(vm, "class r/A\n method run ()V\n method go ()V static\n method nat ()V native\nend\n"
                               "load r/A\nmain alloc a r/A\nmain alloc b r/A\nstart t\n"
                               "t call r/A.run()V this=a\nt slot b\nt slot b\nt slot b\nt slot b\nt slot b\nt return\n"
                               "t call r/A.nat()V this=a\nt localref b\nt localref b\nt return\n"
                               "t call r/A.go()V\nt call r/A.run()V this=b\n",
                           &error),
            0)
      << error;
  K5VMThread* t = k5sim_namedThread(vm, "t");
  ASSERT_NE(t, nullptr);
  struct Seen {
    std::string method;
    std::vector<K5Object*> slots;
    uintptr_t locals;
  };
  std::vector<Seen> frames;
  K5StackWalkState state{};
  state.walkThread = t;
  state.userData1 = &frames;
  // A lambda without captures converts to the plain function pointer that frameWalkFunction takes.
  state.frameWalkFunction = [](K5VMThread*, K5StackWalkState* s) -> uintptr_t {
    static_cast<std::vector<Seen>*>(s->userData1)
        ->push_back({s->method->name, std::vector<K5Object*>(s->objectSlots, s->objectSlots + s->objectSlotCount),
                     s->localRefCount});
    return K5_STACKWALK_KEEP_ITERATING;
  };
  EXPECT_EQ(walkStopped(&state), 2u);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].method, "run");
  EXPECT_EQ(frames[0].slots, std::vector<K5Object*>{k5sim_namedObject(vm, "b")});
  EXPECT_EQ(frames[1].method, "go");
  EXPECT_TRUE(frames[1].slots.empty());
  EXPECT_EQ(frames[1].locals, 0u);
}

// A return hook that runs methods of its own, deeper than the thread has been before (the
// frame storage grows under the returning frame), and a native frame whose references go.
struct NestingHook {
  K5Method* inner = nullptr;
  int depthSeen = -1;
  K5Object* receiverSeen = nullptr;
};

void runInnerMethods(K5HookInterface*, uintptr_t, void* data, void* user) {
  auto* e = static_cast<K5VMMethodEvent*>(data);
  auto* hook = static_cast<NestingHook*>(user);
  // Setting depthSeen before the inner calls keeps the nested returns from running the inner
  // methods again.
  if (hook->depthSeen >= 0) return;  // the nested returns below come here too
  // arg0EA points at the returning frame's receiver slot; with no such slot, null is recorded.
  hook->receiverSeen = e->arg0EA ? *e->arg0EA : nullptr;
  hook->depthSeen = 0;
  // Forty nested calls of go take the thread deeper than it has been, so frame storage grows while
  // the native frame is still returning.
  for (int i = 0; i < 40; i++) k5sim_enterMethod(e->currentThread, hook->inner, nullptr, 0, false);
  for (int i = 0; i < 40; i++) k5sim_returnMethod(e->currentThread);
}

// After the hook's nested calls, main must have no frames left, and a new call of nat must see
// only its receiver and none of the earlier frame's local references.
TEST_F(Workload, ReturnHooksMayRunMethodsOfTheirOwn) {
  ASSERT_EQ(k5sim_playText(vm, "class h/A\n method nat ()V native\n method go ()V static\nend\nload h/A\n"
                               "main alloc a h/A\nmain call h/A.nat()V this=a\nmain localref a\n",
                           &error),
            0)
      << error;
  K5Class* clazz = k5vm_findClass(vm, "h/A", nullptr);
  NestingHook hook;
  hook.inner = k5sim_findMethod(clazz, "go", "()V");
  ASSERT_EQ(k5hook_register(vm->vmHooks, K5HOOK_VM_NATIVE_METHOD_RETURN, runInnerMethods, &hook), 0);
  ASSERT_EQ(k5sim_playText(vm, "main return\n", &error), 0) << error;
  EXPECT_EQ(hook.depthSeen, 0);
  EXPECT_EQ(hook.receiverSeen, k5sim_namedObject(vm, "a"));
  K5VMThread* main = vm->mainThread;
  std::vector<WalkedFrame> frames;
  K5StackWalkState state{};
  state.walkThread = main;
  state.frameWalkFunction = collectFrame;
  state.userData1 = &frames;
  // Main walks its own stack here, so ordinary VM access is taken without exclusive access.
  k5vm_acquireVMAccess(main);
  EXPECT_EQ(k5vm_walkStack(main, &state), 0u);
  // The storage the hook grew is used again by the next calls.
  k5sim_enterMethod(main, k5sim_findMethod(clazz, "nat", "()V"), k5sim_namedObject(vm, "a"), 0, false);
  EXPECT_EQ(k5vm_walkStack(main, &state), 1u);
  k5sim_returnMethod(main);
  k5vm_releaseVMAccess(main);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].slots, 1u);
  EXPECT_EQ(frames[0].locals, 0u);
  // hook lives on this test's stack, so its registration is removed before the test ends.
  k5hook_unregister(vm->vmHooks, K5HOOK_VM_NATIVE_METHOD_RETURN, runInnerMethods, &hook);
}

// Each case is played alone and must fail with exactly the given text, whose line number counts
// from the start of that case's text.
TEST_F(Workload, BadInputIsReportedWithItsLine) {
  ASSERT_EQ(k5sim_playText(vm, "class w/A\n method m ()V\nend\nload w/A\nmain alloc a w/A\nstart t\n", &error), 0)
      << error;
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"class\n", "line 1: class <name>"},
      {"class w/B\n method m\nend\n", "line 2: method <name> <signature> [static] [native]"},
      {"class w/C\n method m ()V lines=1-2\nend\n", "line 2: lines=<pc>:<line>,..."},
      {"class w/D\n bogus\nend\n", "line 2: unknown class line bogus"},
      {"class w/E super=w/Nope\nend\nload w/E\n", "line 3: superclass w/Nope of w/E is not loaded"},
      {"load w/A\n", "line 1: class w/A is already loaded"},
      {"main call w/A.nothing()V\n", "line 1: no method w/A.nothing()V"},
      {"main call w/A.m()V this=ghost\n", "line 1: no object ghost"},
      {"main call w/A.m()V pc=-1\n", "line 1: bad pc"},
      {"main newarray x Q 3\n", "line 1: no element type Q"},
      {"main newarray x I 99999999999\n", "line 1: bad array length"},
      {"main newarray x I 3 dims=0\n", "line 1: bad dims"},
      {"main unlock a\n", "line 1: thread main does not own the monitor of a"},
      {"main wait a 0\n", "line 1: the main thread cannot wait without a timeout"},
      {"t lock a\nmain lock a\n", "line 2: the main thread would block on the monitor of a"},
      {"gc move=ghost\n", "line 1: no object ghost"},
      {"segment remove new\n", "line 1: segment new belongs to the VM"},
      {"segment add s size=12\n", "line 1: bad segment size"},
      {"deleteref nothing\n", "line 1: no reference nothing"},
      {"start t\n", "line 1: bad thread name"},
      {"main end\n", "line 1: the main thread ends with shutdown"},
      {"main suppress maybe\n", "line 1: suppress on or suppress off"},
      {"main sleep soon\n", "line 1: bad sleep time"},
      {"main jitload w/A.m()V addr=zz\n", "line 1: bad addr"},
      {"main notification\n", "line 1: bad flag word"},
      {"shutdown -1\n", "line 1: bad exit code"},
      {"main\n", "line 1: a step is missing after the thread name"},
  };
  for (const Case& c : cases) {
    error.clear();
    EXPECT_EQ(k5sim_playText(vm, c.text, &error), -1) << c.text;
    EXPECT_EQ(error, c.message) << c.text;
  }
  ASSERT_EQ(k5sim_playText(vm, "t unlock a\n", &error), 0) << error;
}

}  // namespace

// The VM record and its hook service as the agents use them.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "k5port.h"
#include "k5sim.h"
#include "k5thread.h"
#include "k5vm.h"

#include "scoped_vm.h"

namespace {

// Points at the running test's vector while its hooks are registered; the hooks push into it, so
// it must be set before any dispatch and reset afterwards.
std::vector<int>* calls = nullptr;
// Records the user pointer as an int, so registrations of the same function can be told apart by
// their user data.
void hookA(K5HookInterface*, uintptr_t, void*, void* user) { calls->push_back(static_cast<int>(reinterpret_cast<intptr_t>(user))); }
// Unregisters itself from inside the dispatch that is calling it.
void hookSelfRemoving(K5HookInterface* hooks, uintptr_t event, void*, void*) {
  calls->push_back(99);
  k5hook_unregister(hooks, event, hookSelfRemoving, nullptr);
}

// The same function and user data registered twice run twice, and a hook may remove itself during
// dispatch without stopping later hooks. Unregistering (hookA, 1) removes only one of its two
// registrations, so the second dispatch gives {1, 2}.
TEST(Hooks, RegistrationsCountAndMayChangeDuringDispatch) {
  ScopedVm sim;
  ASSERT_NE(sim.vm, nullptr) << sim.error;
  K5JavaVM* vm = sim.vm;
  std::vector<int> seen;
  calls = &seen;
  K5HookInterface* hooks = vm->vmHooks;
  EXPECT_FALSE(k5hook_isHooked(hooks, 50));
  k5hook_register(hooks, 50, hookA, reinterpret_cast<void*>(1));
  k5hook_register(hooks, 50, hookA, reinterpret_cast<void*>(1));
  k5hook_register(hooks, 50, hookSelfRemoving, nullptr);
  k5hook_register(hooks, 50, hookA, reinterpret_cast<void*>(2));
  k5hook_dispatch(hooks, 50, nullptr);
  EXPECT_EQ(seen, (std::vector<int>{1, 1, 99, 2}));
  seen.clear();
  k5hook_unregister(hooks, 50, hookA, reinterpret_cast<void*>(1));
  k5hook_dispatch(hooks, 50, nullptr);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(k5hook_register(hooks, K5HOOK_MAX_EVENT, hookA, nullptr), -1);
  EXPECT_EQ(k5hook_reserve(hooks, 20), 0);
  EXPECT_TRUE(k5hook_isReserved(hooks, 20));
  calls = nullptr;
}

TEST(VmRecord, IdentifierPortLibraryAndGetEnv) {
  ScopedVm sim({"-Xnojit", "-Xcustom:1"});
  ASSERT_NE(sim.vm, nullptr) << sim.error;
  K5JavaVM* vm = sim.vm;
  std::string& error = sim.error;
  // Reads the record as pointer-sized words; these checks fix the identifier at word 2 and the
  // port library at word 3, so those fields must keep their positions.
  auto* words = reinterpret_cast<uintptr_t*>(vm);
  EXPECT_EQ(words[2], K5VM_IDENTIFIER);
  EXPECT_EQ(reinterpret_cast<K5PortLibrary*>(words[3]), vm->portLibrary);
  EXPECT_EQ(vm->jitConfig, nullptr);
  EXPECT_EQ(vm->jitHooks, nullptr);
  EXPECT_STREQ(k5vm_findArgument(vm, "-Xcustom:", 1), "-Xcustom:1");
  EXPECT_EQ(k5vm_findArgument(vm, "-Xnone", 0), nullptr);
  JavaVM* javaVM = reinterpret_cast<JavaVM*>(vm);
  void* env = nullptr;
  EXPECT_EQ(javaVM->functions->GetEnv(javaVM, &env, JNI_VERSION_1_2), JNI_OK);
  EXPECT_EQ(env, vm->mainThread);
  EXPECT_EQ(javaVM->functions->GetEnv(javaVM, &env, 0x7E000101), JNI_OK);
  EXPECT_NE(env, nullptr);
  EXPECT_EQ(javaVM->functions->GetEnv(javaVM, &env, 0x12345), JNI_EVERSION);
  // Another host thread is detached until it attaches; then it is a VM thread with an object.
  std::thread([&] {
    void* other = nullptr;
    // A host thread that has not attached gets JNI_EDETACHED rather than an environment.
    EXPECT_EQ(javaVM->functions->GetEnv(javaVM, &other, JNI_VERSION_1_2), JNI_EDETACHED);
    JavaVMAttachArgs args{JNI_VERSION_1_2, const_cast<char*>("helper"), nullptr};
    ASSERT_EQ(javaVM->functions->AttachCurrentThreadAsDaemon(javaVM, &other, &args), JNI_OK);
    auto* thread = static_cast<K5VMThread*>(other);
    EXPECT_TRUE(thread->privateFlags & K5_PRIVATE_FLAGS_DAEMON);
    K5Object* name = k5vm_threadObjectName(vm, thread->threadObject);
    ASSERT_NE(name, nullptr);
    // The thread object's name comes from the attach arguments: "helper" has 6 characters.
    EXPECT_EQ(k5vm_stringLength(vm, name), 6u);
    EXPECT_EQ(javaVM->functions->DetachCurrentThread(javaVM), JNI_OK);
    // A second detach finds the thread already gone.
    EXPECT_EQ(javaVM->functions->DetachCurrentThread(javaVM), JNI_EDETACHED);
  }).join();
  // The thread list links back to the main thread, which is its only member again after the
  // detach.
  EXPECT_EQ(vm->mainThread->linkNext, vm->mainThread);  // back to the main thread alone
  EXPECT_EQ(k5vm_threadFromOSThread(vm, k5thread_self()), vm->mainThread);

  // Object monitors and global references as a dump would walk them.
  ASSERT_EQ(k5sim_playText(vm, "class d/Obj\nend\nload d/Obj\nmain alloc o d/Obj\nmain alloc p d/Obj\n"
                               "main lock o\nmain globalref g1 o\nmain globalref g2 p weak\n", &error), 0) << error;
  K5Object* o = k5sim_namedObject(vm, "o");
  k5thread_monitor_t monitor = k5vm_objectMonitor(vm, o);
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(k5thread_monitor_get_user_data(monitor), o);
  EXPECT_EQ(k5thread_monitor_get_owner(monitor), k5thread_self());
  // Object p was never locked, so it has no monitor.
  EXPECT_EQ(k5vm_objectMonitor(vm, k5sim_namedObject(vm, "p")), nullptr);
  std::vector<std::pair<K5Object*, int>> refs;
  // The callback checks that each reference resolves to the object it is reported with. The
  // expected list puts g1's strong reference to o before g2's weak reference to p.
  k5vm_iterateGlobalRefs(
      vm,
      [](K5JavaVM*, jobject reference, K5Object* object, int weak, void* data) {
        EXPECT_EQ(k5vm_objectFromRef(reference), object);
        static_cast<std::vector<std::pair<K5Object*, int>>*>(data)->push_back({object, weak});
      },
      &refs);
  EXPECT_EQ(refs, (std::vector<std::pair<K5Object*, int>>{{o, 0}, {k5sim_namedObject(vm, "p"), 1}}));
  ASSERT_EQ(k5sim_playText(vm, "main unlock o\n", &error), 0) << error;
}

}  // namespace

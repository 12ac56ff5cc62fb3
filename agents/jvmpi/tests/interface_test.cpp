// The provider's interface functions inside the substitute VM: the table and event enabling,
// raw monitors, system threads, a second load, call traces and thread control, the
// collector's switches and global references, and assertions as trace points.
#include "provider_fixture.h"

namespace {

// The interface table the agent received is the one stored on the VM, and it has the 1.2 layout.
TEST_F(Provider, TableComesFromTheVmWithTheJvmpi12Layout) {
  EXPECT_EQ(jvmpi->version, JVMPI_VERSION_1_2);
  EXPECT_EQ(static_cast<void*>(jvmpi), vm->jvmpiInterface);
  EXPECT_NE(vm->jvmpiMonitor, nullptr);
  // 29 pointers after the version word, as in the published table.
  EXPECT_EQ(sizeof(JVMPI_Interface), sizeof(void*) * 30);
  ASSERT_NE(vm->jitConfig, nullptr);
  // 0x27 is the JIT report flag value the VM holds right after load.
  EXPECT_EQ(vm->jitConfig->jitReportFlags, 0x27u);
  // The VM reserved the events the provider registers later.
  for (uintptr_t event : {20, 22, 23, 24, 31, 32}) EXPECT_TRUE(k5hook_isReserved(vm->vmHooks, event)) << event;
}

// Enabling and disabling a type return the same result. The extension range accepts 2000 and 2026
// but rejects 2021, 2024 and 2027, and the standard range rejects 0, 37, 50, 59 and 62.
TEST_F(Provider, EventEnablingAcceptsTheListedTypesOnly) {
  struct Case {
    jint type;
    jint result;
  } cases[] = {{37, JVMPI_NOT_AVAILABLE}, {50, JVMPI_NOT_AVAILABLE},   {59, JVMPI_NOT_AVAILABLE},
               {2021, JVMPI_NOT_AVAILABLE}, {2024, JVMPI_NOT_AVAILABLE}, {62, JVMPI_NOT_AVAILABLE},
               {1999, JVMPI_NOT_AVAILABLE}, {0, JVMPI_NOT_AVAILABLE},    {2027, JVMPI_NOT_AVAILABLE},
               {2026, JVMPI_SUCCESS},       {1, JVMPI_SUCCESS},          {61, JVMPI_SUCCESS},
               {2000, JVMPI_SUCCESS}};
  for (const Case& c : cases) {
    EXPECT_EQ(jvmpi->EnableEvent(c.type, nullptr), c.result) << c.type;
    EXPECT_EQ(jvmpi->DisableEvent(c.type, nullptr), c.result) << c.type;
  }
  // 2021 and unknown types are never offered.
  for (jint type : {2021, 9999}) EXPECT_EQ(jvmpi->RequestEvent(type, nullptr), JVMPI_NOT_AVAILABLE) << type;
}

// Types 1 to 32 map to the low mask and 33 upward to the high mask, at type - 33. Extension types
// map to their own mask at type - 2000, so 2001 gives 1 << 1 = 2.
TEST_F(Provider, MasksFollowEnablingAndTheJitReportFlagsFollowExtensions) {
  vm->jitConfig->jitReportFlags = 0x27;  // as at load (earlier tests changed it)
  enable({1, 33, 2001});
  EXPECT_EQ(vm->jvmpiEventMaskLow, 1u);
  EXPECT_EQ(vm->jvmpiEventMaskHigh, 1u);
  EXPECT_EQ(vm->jvmpiExtensionEventMask, 2u);
  EXPECT_EQ(vm->jitConfig->jitReportFlags, 0x27u);  // bit 0x1 already set
  // Enabling 2003 and 2025 raises the flags from 0x27 to 0x2F. Disabling 2001 and 2003 then leaves
  // 0x24.
  enable({2003, 2025});
  EXPECT_EQ(vm->jitConfig->jitReportFlags, 0x2Fu);
  jvmpi->DisableEvent(2001, nullptr);
  jvmpi->DisableEvent(2003, nullptr);
  EXPECT_EQ(vm->jitConfig->jitReportFlags, 0x24u);
  enable({2000});
  // Enabling 2000 clears every flag, and disabling it brings back the load value 0x27.
  EXPECT_EQ(vm->jitConfig->jitReportFlags, 0u);
  jvmpi->DisableEvent(2000, nullptr);
  EXPECT_EQ(vm->jitConfig->jitReportFlags, 0x27u);
  jvmpi->DisableEvent(2025, nullptr);
  jvmpi->DisableEvent(2002, nullptr);
  // Restored for the tests that follow.
  vm->jitConfig->jitReportFlags = 0x27;
}

// A jlong timeout larger than 2147483647 is passed to the monitor clamped to 2147483647, and a
// negative one is passed unchanged. Nanoseconds are always passed as 0.
TEST_F(Provider, RawMonitorWaitClampsLongTimeouts) {
  JVMPI_RawMonitor monitor = jvmpi->RawMonitorCreate(const_cast<char*>("ignored"));
  ASSERT_NE(monitor, nullptr);
  auto* raw = reinterpret_cast<k5thread_monitor_t>(monitor);
  EXPECT_EQ(k5thread_monitor_get_name(raw), nullptr);  // the name is not passed on
  struct Case {
    jlong requested;
    int64_t passed;
  } cases[] = {{0x100000000LL, 2147483647LL}, {2147483648LL, 2147483647LL}, {2147483647LL, 2147483647LL},
               {-5, -5}};
  for (const Case& c : cases) {
    jvmpi->RawMonitorEnter(monitor);
    std::thread waker;
    // A positive timeout would block for a long time, so a helper thread wakes the waiter. No
    // helper is started for the negative case, which the test expects to return by itself.
    if (c.requested > 0) {
      // Polls the main thread's OS flags until it is inside a plain or timed wait. It then
      // notifies while holding the monitor, so the notification cannot arrive before the wait.
      waker = std::thread([&] {
        // Wait until the waiter is inside the wait, then wake it.
        while (!(k5thread_get_flags(vm->mainThread->osThread, nullptr) &
                 (K5THREAD_FLAG_WAITING | K5THREAD_FLAG_TIMED_WAIT)))
          std::this_thread::yield();
        k5thread_monitor_enter(raw);
        k5thread_monitor_notify_all(raw);
        k5thread_monitor_exit(raw);
      });
    }
    jvmpi->RawMonitorWait(monitor, c.requested);
    jvmpi->RawMonitorExit(monitor);
    if (waker.joinable()) waker.join();
    int64_t millis = 0;
    // nanos starts at 1 so that the check below proves get_last_wait wrote 0.
    intptr_t nanos = 1;
    k5thread_monitor_get_last_wait(raw, &millis, &nanos);
    EXPECT_EQ(millis, c.passed) << c.requested;
    EXPECT_EQ(nanos, 0);
  }
  jvmpi->RawMonitorDestroy(monitor);
  EXPECT_TRUE(events().empty());  // unnamed monitors never report contention
}

// A monitor named "shared" reports contention events, while one whose name starts with an
// underscore reports none. Every recorded event should therefore carry "shared".
TEST_F(Provider, NamedRawMonitorsReportContention) {
  enable({51, 52, 53});
  k5thread_monitor_t named = nullptr, quiet = nullptr;
  k5thread_monitor_init_with_name(&named, 0, "shared");
  k5thread_monitor_init_with_name(&quiet, 0, "_private");
  for (k5thread_monitor_t monitor : {named, quiet}) {
    auto id = reinterpret_cast<JVMPI_RawMonitor>(monitor);
    jvmpi->RawMonitorEnter(id);
    // The contending thread attaches to the VM before entering, and detaches afterwards.
    std::thread other([&] {
      JavaVM* javaVM = reinterpret_cast<JavaVM*>(vm);
      void* env = nullptr;
      javaVM->functions->AttachCurrentThread(javaVM, &env, nullptr);
      jvmpi->RawMonitorEnter(id);
      jvmpi->RawMonitorExit(id);
      javaVM->functions->DetachCurrentThread(javaVM);
    });
    // Wait until the other thread is blocked on the monitor.
    while (k5thread_monitor_get_owner(monitor) == k5thread_self() && events(51).empty() && monitor == named)
      std::this_thread::yield();
    while (monitor == quiet && !k5vm_currentThread(vm)) std::this_thread::yield();
    if (monitor == quiet) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    jvmpi->RawMonitorExit(id);
    other.join();
  }
  std::vector<jint> types;
  for (const Seen& entry : events()) {
    types.push_back(entry.type);
    EXPECT_EQ(entry.texts[0], "shared");
  }
  // Main's exit while the other waits, then the other's entered and exit.
  EXPECT_EQ(types, (std::vector<jint>{51, 53, 52, 53}));
  k5thread_monitor_destroy(named);
  k5thread_monitor_destroy(quiet);
}

// Body of the system thread. It records the OS priority it runs at in the type field. It also
// records whether its argument is the thread object of its own attached system thread record.
void recordPriority(void* threadObject) {
  std::lock_guard<std::mutex> guard(seenLock);
  Seen entry;
  entry.type = static_cast<jint>(k5thread_get_priority(k5thread_self()));
  entry.env = k5vm_currentThread(vm);
  // f gets the thread object of the attached system thread (the record is gone after f).
  entry.hadAccess = entry.env && threadObject && threadObject == entry.env->threadObject &&
                    (entry.env->privateFlags & K5_PRIVATE_FLAGS_SYSTEM_THREAD);
  seen.push_back(entry);
}

// Only 1, 5 and 10 are kept as given; every other request runs at 5. That covers 7, as well as 0
// and 11, which lie outside the 1 to 10 range.
TEST_F(Provider, SystemThreadsRunAtNormalisedPriorities) {
  struct Case {
    jint requested, actual;
  } cases[] = {{7, 5}, {1, 1}, {10, 10}, {0, 5}, {11, 5}, {5, 5}};
  for (const Case& c : cases) {
    // SetUp runs again for each case, so every case starts with an empty event list.
    SetUp();
    ASSERT_EQ(jvmpi->CreateSystemThread(const_cast<char*>("sys"), c.requested, recordPriority), JVMPI_SUCCESS);
    std::vector<Seen> ran;
    // Polls for up to about two seconds for the system thread to record its entry.
    for (int i = 0; i < 2000 && ran.empty(); i++) {
      ran = events();
      if (ran.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].type, c.actual) << c.requested;
    EXPECT_TRUE(ran[0].hadAccess);
  }
}

// Loads the library a second time from VORK_BUILD_DIR, or from "build" when it is unset.
// JVM_OnLoad must return -1 and leave the table, monitor, notify hook and event mask as they were.
TEST_F(Provider, SecondLoadFailsAndKeepsTheFirstState) {
  enable({JVMPI_EVENT_GC_START});
  void* handle = dlopen((std::string(getenv("VORK_BUILD_DIR") ? getenv("VORK_BUILD_DIR") : "build") + "/lib/libK5JPI24.so").c_str(),
                        RTLD_NOW);
  ASSERT_NE(handle, nullptr);
  auto onLoad = reinterpret_cast<K5AgentOnLoad>(dlsym(handle, "JVM_OnLoad"));
  ASSERT_NE(onLoad, nullptr);
  void* table = vm->jvmpiInterface;
  k5thread_monitor_t monitor = vm->jvmpiMonitor;
  EXPECT_EQ(onLoad(reinterpret_cast<JavaVM*>(vm), nullptr, nullptr), -1);
  EXPECT_EQ(vm->jvmpiInterface, table);
  EXPECT_EQ(vm->jvmpiMonitor, monitor);
  EXPECT_EQ(jvmpi->NotifyEvent, &record);
  // GC_START sits in the high mask at bit type - 33.
  EXPECT_EQ(vm->jvmpiEventMaskHigh, 1u << (JVMPI_EVENT_GC_START - 33));
  play("gc\n");
  EXPECT_EQ(events(JVMPI_EVENT_GC_START).size(), 1u);  // hooks are not doubled
  dlclose(handle);
}

// Line tables are pc:line pairs, and a frame's line comes from the last pair whose pc is at or
// below the frame's pc. Outer at pc 20 gives 102, and inner at pc 7 takes 5:205 and gives 205.
TEST_F(Provider, CallTracesAndThreadControlFollowTheRunnersStacks) {
  play(R"(
class t/Stack source=Stack.java
  method outer ()V lines=0:100,10:101,20:102
  method inner ()V lines=0:200,5:205
  method nat ()V native
end
load t/Stack
start walker
walker call t/Stack.outer()V pc=20
walker call t/Stack.inner()V pc=7
walker call t/Stack.nat()V
)");
  K5VMThread* walker = k5sim_namedThread(vm, "walker");
  ASSERT_NE(walker, nullptr);
  JVMPI_CallFrame frames[8];
  JVMPI_CallTrace trace{reinterpret_cast<JNIEnv*>(walker), 0, frames};
  jvmpi->GetCallTrace(&trace, 8);
  ASSERT_EQ(trace.num_frames, 3);
  EXPECT_STREQ(k5vm_methodFromID(frames[0].method_id)->name, "nat");
  EXPECT_EQ(frames[0].lineno, 0);  // native: no line table
  EXPECT_STREQ(k5vm_methodFromID(frames[1].method_id)->name, "inner");
  EXPECT_EQ(frames[1].lineno, 205);
  EXPECT_EQ(frames[2].lineno, 102);
  // A maximum depth of 2 cuts the three-frame stack down to its top two frames.
  jvmpi->GetCallTrace(&trace, 2);
  EXPECT_EQ(trace.num_frames, 2);
  K5Class* stack = k5vm_findClass(vm, "t/Stack", nullptr);
  // The method's class is reported as the class object, and the thread object as the thread
  // record's threadObject.
  EXPECT_EQ(jvmpi->GetMethodClass(frames[0].method_id), reinterpret_cast<jobjectID>(stack->classObject));
  EXPECT_EQ(jvmpi->GetThreadObject(reinterpret_cast<JNIEnv*>(walker)),
            reinterpret_cast<jobjectID>(walker->threadObject));

  // Suspend: the walker stops at its next step; resume lets it go on.
  JNIEnv* env = reinterpret_cast<JNIEnv*>(walker);
  EXPECT_EQ(jvmpi->GetThreadStatus(env), JVMPI_THREAD_RUNNABLE);
  // The suspend is done while main holds VM access.
  k5vm_acquireVMAccess(vm->mainThread);
  jvmpi->SuspendThread(env);
  k5vm_releaseVMAccess(vm->mainThread);
  // The step is handed over while the thread is held; it runs after the resume below.
  play("walker call t/Stack.inner()V pc=5\n");
  EXPECT_EQ(jvmpi->GetThreadStatus(env), JVMPI_THREAD_RUNNABLE | JVMPI_THREAD_SUSPENDED);
  EXPECT_TRUE(jvmpi->ThreadHasRun(env));
  // Resumed while every other thread is held: it has not run since.
  k5vm_acquireVMAccess(vm->mainThread);
  k5vm_acquireExclusiveVMAccess(vm->mainThread);
  jvmpi->ResumeThread(env);
  EXPECT_FALSE(jvmpi->ThreadHasRun(env));
  k5vm_releaseExclusiveVMAccess(vm->mainThread);
  k5vm_releaseVMAccess(vm->mainThread);
  // Polls for up to about five seconds for the resumed walker to run.
  for (int i = 0; i < 5000 && !jvmpi->ThreadHasRun(env); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(jvmpi->ThreadHasRun(env));
  jvmpi->ResumeThread(nullptr);  // nothing happens
  play("walker at 5\n");  // waits for the resumed step first
  jvmpi->GetCallTrace(&trace, 8);
  // The resumed step pushed inner again on top, giving four frames; the three returns below leave
  // only outer.
  ASSERT_EQ(trace.num_frames, 4);
  EXPECT_STREQ(k5vm_methodFromID(frames[0].method_id)->name, "inner");
  EXPECT_EQ(frames[0].lineno, 205);
  play("walker return\nwalker return\nwalker return\n");
  jvmpi->GetCallTrace(&trace, 8);
  EXPECT_EQ(trace.num_frames, 1);

  // A thread blocked on an object monitor, and one waiting on it.
  play("main alloc lockobj t/Stack\nmain lock lockobj\nwalker lock lockobj\n");
  EXPECT_EQ(jvmpi->GetThreadStatus(env), JVMPI_THREAD_MONITOR_WAIT);
  // After main unlocks, the walker gets the lock and waits on it, which reads as a
  // condition-variable wait.
  play("main unlock lockobj\nwalker wait lockobj 0\n");
  EXPECT_EQ(jvmpi->GetThreadStatus(env), JVMPI_THREAD_CONDVAR_WAIT);
  // Wakes the walker and releases the lock on both threads, so the walker is free for the sleep
  // step.
  play("main lock lockobj\nmain notifyall lockobj\nmain unlock lockobj\nwalker unlock lockobj\n");
  // A sleeping thread is waiting, not runnable (the step hands over once it sleeps).
  play("walker sleep 300\n");
  EXPECT_EQ(jvmpi->GetThreadStatus(env), JVMPI_THREAD_CONDVAR_WAIT);
  play("walker end\n");

  // Inside a compiled-code report the thread's own trace is empty.
  enable({JVMPI_EVENT_COMPILED_METHOD_LOAD});
  jint ownFrames = -1;
  // Asks for the reporting thread's own trace. It must be empty even though main is inside outer
  // when it reports.
  inCallback = [&](JVMPI_Event* event) {
    JVMPI_CallFrame own[4];
    JVMPI_CallTrace mine{event->env_id, 0, own};
    jvmpi->GetCallTrace(&mine, 4);
    ownFrames = mine.num_frames;
  };
  play("main call t/Stack.outer()V\nmain jitload t/Stack.inner()V addr=0x100 size=8\nmain return\n");
  EXPECT_EQ(ownFrames, 0);
}

// DisableGC counts nested calls and takes VM access. RunGC does nothing while that access is held,
// and an EnableGC at count 0 leaves the count at 0. VM access is dropped once the count falls back
// to 0. RunGC also does nothing while suppressExplicitGC is set.
TEST_F(Provider, GcControlAndGlobalReferences) {
  enable({JVMPI_EVENT_GC_START, 38, 39, 40, 41});
  K5VMThread* main = vm->mainThread;
  jvmpi->DisableGC();
  EXPECT_EQ(main->gcDisableCount, 1u);
  EXPECT_TRUE(main->publicFlags & K5_PUBLIC_FLAGS_VM_ACCESS);
  jvmpi->DisableGC();
  EXPECT_EQ(main->gcDisableCount, 2u);
  jvmpi->RunGC();  // holds VM access: nothing
  jvmpi->EnableGC();
  jvmpi->EnableGC();
  jvmpi->EnableGC();  // at 0: nothing
  EXPECT_EQ(main->gcDisableCount, 0u);
  EXPECT_FALSE(main->publicFlags & K5_PUBLIC_FLAGS_VM_ACCESS);
  EXPECT_TRUE(events(JVMPI_EVENT_GC_START).empty());
  vm->suppressExplicitGC = 1;
  jvmpi->RunGC();
  EXPECT_TRUE(events(JVMPI_EVENT_GC_START).empty());
  vm->suppressExplicitGC = 0;
  jvmpi->RunGC();
  EXPECT_EQ(events(JVMPI_EVENT_GC_START).size(), 1u);

  // The call classes are loaded only when an earlier test has not already loaded them.
  if (!k5vm_findClass(vm, "t/Calls", nullptr)) play(kCallClasses);
  // A strong global reference reports 38 and then 39 when deleted, and a weak one reports 40 and
  // then 41. Each free event names the same reference id as its matching allocation.
  play("main alloc refd t/Calls\nmain globalref r1 refd\nmain globalref r2 refd weak\nmain deleteref r1\nmain deleteref r2\n");
  auto alloc = events(38), weakAlloc = events(40), freed = events(39), weakFreed = events(41);
  ASSERT_EQ(alloc.size(), 1u);
  ASSERT_EQ(weakAlloc.size(), 1u);
  ASSERT_EQ(freed.size(), 1u);
  ASSERT_EQ(weakFreed.size(), 1u);
  EXPECT_EQ(alloc[0].event.u.jni_globalref_alloc.obj_id, reinterpret_cast<jobjectID>(k5sim_namedObject(vm, "refd")));
  EXPECT_EQ(freed[0].event.u.jni_globalref_free.ref_id, alloc[0].event.u.jni_globalref_alloc.ref_id);
  EXPECT_EQ(weakFreed[0].event.u.jni_globalref_free.ref_id, weakAlloc[0].event.u.jni_globalref_alloc.ref_id);
}

// The null arguments fail the module's assertions. Each failure is logged as a trace point
// starting with "k5jvmpi." that names the jvmpisup source and quotes the failed condition.
TEST_F(Provider, AssertionsAreTracePointsOfTheModule) {
  EXPECT_EQ(jvmpi->jobject2jobjectID(nullptr), nullptr);
  jvmpi->GetCallTrace(nullptr, 3);
  bool objFound = false, traceFound = false;
  for (const std::string& line : k5sim_traceRecords(vm)) {
    if (line.find("k5jvmpi.") == 0 && line.find("jvmpi/jvmpisup") != std::string::npos) {
      objFound = objFound || line.find("((obj) != NULL)") != std::string::npos;
      traceFound = traceFound || line.find("((trace) != NULL)") != std::string::npos;
    }
  }
  EXPECT_TRUE(objFound);
  EXPECT_TRUE(traceFound);
}

}  // namespace

// Registers the VM environment before running the tests. Google Test takes ownership of the
// environment object and sets it up before the first test.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new VmEnvironment);
  return RUN_ALL_TESTS();
}

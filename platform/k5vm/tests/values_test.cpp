// Workload steps that give fields, statics and array elements their values ("set") and let a
// thread work in its top frame ("spin"), with the errors a workload author can make.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>

#include "k5sim.h"
#include "k5vm.h"

namespace {

// The VM is created once for the whole suite, so values set by one test stay visible to the next;
// BadSetsAreWorkloadErrorsAndChangeNothing therefore compares field i with the value it reads
// first, not with a fixed number.
class Values : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    vm = k5sim_createVM({"-Xnojit"}, &error);
    ASSERT_NE(vm, nullptr) << error;
    k5sim_initialized(vm);
    // Declares app/V with one field of each primitive width, an object field and a static int,
    // loads it, and names an instance v, a two-element short array and a one-element object array
    // for the tests to write into.
    ASSERT_EQ(k5sim_playText(vm, R"(class app/V
  field i I
  field z Z
  field b B
  field s S
  field c C
  field j J
  field d D
  field f F
  field o Ljava/lang/Object;
  field k I static
  method m ()V
end
load app/V
main alloc v app/V
main newarray shorts S 2
main newarray objs java/lang/Object 1
)",
                             &error),
              0)
        << error;
  }
  static void TearDownTestSuite() {
    k5sim_shutdown(vm, 0);
    k5sim_destroyVM(vm);
  }
  // Looks the field up by name in app/V's field table and copies sizeof(T) bytes from its offset,
  // taken from the class's static data for a static field or from object v otherwise. T must match
  // the field's width, or neighbouring bytes are read with it. An unknown name records a non-fatal
  // failure and yields a value-initialized T.
  template <typename T>
  static T field(const char* name) {
    K5Class* clazz = k5vm_findClass(vm, "app/V", nullptr);
    for (uint32_t i = 0; i < clazz->fieldCount; i++)
      if (strcmp(clazz->fields[i].name, name) == 0) {
        const uint8_t* base = (clazz->fields[i].modifiers & K5_ACC_STATIC)
                                  ? clazz->staticData
                                  : reinterpret_cast<const uint8_t*>(k5sim_namedObject(vm, "v"));
        T value;
        // Copying with memcpy avoids reading through a cast pointer that may be misaligned or of
        // another type.
        memcpy(&value, base + clazz->fields[i].offset, sizeof value);
        return value;
      }
    ADD_FAILURE() << name;
    return T();
  }
  static K5JavaVM* vm;
};
K5JavaVM* Values::vm = nullptr;

// Each field is read back with a type of exactly its width, so a store that wrote too wide or too
// narrow shows up. For example, 0x100000000 needs 33 bits, so a 32-bit store of j would read back
// as 0.
TEST_F(Values, SetStoresEachTypeInItsOwnWidth) {
  std::string error;
  ASSERT_EQ(k5sim_playText(vm, "main set v.i -5\nmain set v.z 1\nmain set v.b 0xFF\nmain set v.s -2\nmain set v.c 0x263A\n"
                               "main set v.j 0x100000000\nmain set v.d 0.25\nmain set v.f -3.5\nmain set v.o v\n"
                               "main set app/V.k 9\nmain set shorts[1] 0x7FFF\nmain set objs[0] v\n",
                           &error),
            0)
      << error;
  EXPECT_EQ(field<int32_t>("i"), -5);
  EXPECT_EQ(field<uint8_t>("z"), 1);
  EXPECT_EQ(field<uint8_t>("b"), 0xFF);
  EXPECT_EQ(field<int16_t>("s"), -2);
  EXPECT_EQ(field<uint16_t>("c"), 0x263A);
  EXPECT_EQ(field<int64_t>("j"), 0x100000000LL);
  EXPECT_EQ(field<double>("d"), 0.25);
  EXPECT_EQ(field<float>("f"), -3.5f);
  EXPECT_EQ(field<K5Object*>("o"), k5sim_namedObject(vm, "v"));
  EXPECT_EQ(field<int32_t>("k"), 9);
  // Element data follows an array header of K5_ARRAY_HEADER_SIZE bytes; shorts[1] lies 1 × 2 = 2
  // bytes into that data.
  auto* shorts = reinterpret_cast<const uint8_t*>(k5sim_namedObject(vm, "shorts")) + K5_ARRAY_HEADER_SIZE;
  int16_t second;
  memcpy(&second, shorts + 2, 2);
  EXPECT_EQ(second, 0x7FFF);
  K5Object* element;
  memcpy(&element, reinterpret_cast<const uint8_t*>(k5sim_namedObject(vm, "objs")) + K5_ARRAY_HEADER_SIZE, sizeof element);
  EXPECT_EQ(element, k5sim_namedObject(vm, "v"));
}

// Each bad step is played alone and must fail the play with -1 and an error that starts with its
// line number. Field i is compared before and after to show that a failed set writes nothing; for
// example, 256 needs 9 bits and does not fit the byte field b.
TEST_F(Values, BadSetsAreWorkloadErrorsAndChangeNothing) {
  struct Case {
    const char* step;
    const char* message;
  } cases[] = {
      {"main set v.i 1.5", "bad value 1.5"},
      {"main set v.i", "a value is missing"},
      {"main set v.b 256", "does not fit"},
      {"main set v.z 2", "a boolean is 0 or 1"},
      {"main set v.o nothing", "no object nothing"},
      {"main set v.missing 1", "no field missing in v"},
      {"main set app/V.i 1", "no static field i in app/V"},
      {"main set shorts[2] 1", "bad index 2"},
      {"main set v[0] 1", "no array v"},
      {"main set nowhere.i 1", "no object or class nowhere"},
      {"main set v 1", "set <object>.<field>"},
  };
  int32_t before = field<int32_t>("i");
  for (const Case& c : cases) {
    std::string error;
    // The newline makes each step a complete line of workload text.
    EXPECT_EQ(k5sim_playText(vm, std::string(c.step) + "\n", &error), -1) << c.step;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.step << ": " << error;
    EXPECT_EQ(error.find("line 1: "), 0u) << error;
  }
  EXPECT_EQ(field<int32_t>("i"), before);
}

TEST_F(Values, SpinWorksForItsCpuTimeAndLetsHaltsAndExclusiveAccessThrough) {
  std::string error;
  ASSERT_EQ(k5sim_playText(vm, "start w name=Spinner\nw call app/V.m()V\n", &error), 0) << error;
  K5VMThread* worker = k5sim_namedThread(vm, "w");
  ASSERT_NE(worker, nullptr);
  int64_t before = k5thread_get_cpu_time(worker->osThread);
  std::string spinError;
  // The spin is played from its own host thread so that this thread can take exclusive access and
  // halt the worker while it spins.
  std::thread player([&] { k5sim_playText(vm, "w spin 300\n", &spinError); });
  // The worker changes its own flags; another thread reads them with an atomic load, as the VM does.
  while (!(__atomic_load_n(&worker->publicFlags, __ATOMIC_ACQUIRE) & K5_PUBLIC_FLAGS_VM_ACCESS))
    std::this_thread::yield();
  // Exclusive access comes while the worker is still working.
  K5VMThread* main = vm->mainThread;
  k5vm_acquireVMAccess(main);
  k5vm_acquireExclusiveVMAccess(main);
  // Less than 300 × 1,000,000 CPU-time units used means exclusive access was granted before the
  // spin finished.
  EXPECT_LT(k5thread_get_cpu_time(worker->osThread) - before, 300 * 1000000LL);
  // A halt stops it at its next check until it is resumed.
  k5vm_haltThreadForSuspend(worker);
  k5vm_releaseExclusiveVMAccess(main);
  k5vm_releaseVMAccess(main);
  // Polls for the suspended flag up to 2000 times at 1 ms each, about two seconds.
  for (int i = 0; i < 2000 && !(k5thread_get_flags(worker->osThread, nullptr) & K5THREAD_FLAG_SUSPENDED); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(k5thread_get_flags(worker->osThread, nullptr) & K5THREAD_FLAG_SUSPENDED);
  k5vm_resumeThread(worker);
  // The player went on when the worker was suspended; its next step waits for the spin.
  player.join();
  EXPECT_EQ(spinError, "");
  ASSERT_EQ(k5sim_playText(vm, "w return\n", &error), 0) << error;
  // Once the frame returns, the whole spin of 300 must have been charged to the worker's CPU time.
  EXPECT_GE(k5thread_get_cpu_time(worker->osThread) - before, 300 * 1000000LL);
  // A spin time that is not a number is rejected as a workload error.
  EXPECT_EQ(k5sim_playText(vm, "w spin x\n", &error), -1);
  EXPECT_NE(error.find("bad spin time"), std::string::npos) << error;
  ASSERT_EQ(k5sim_playText(vm, "w end\n", &error), 0) << error;
}

}  // namespace

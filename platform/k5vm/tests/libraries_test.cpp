// The VM's thread library, port library and hook service as the agents use them.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "k5port.h"
#include "k5sim.h"
#include "k5thread.h"
#include "k5vm.h"

#include "vork/control.h"

namespace {

// ---- Thread library ----

TEST(ThreadLibrary, MonitorsAreRecursiveAndOwned) {
  // Checks who may use a monitor: calls only its owner may make fail for anyone else, the owner
  // may enter again, and another thread gets in only once every entry has been exited.
  k5thread_monitor_t monitor = nullptr;
  ASSERT_EQ(k5thread_monitor_init_with_name(&monitor, 0, "m"), K5THREAD_SUCCESS);
  EXPECT_STREQ(k5thread_monitor_get_name(monitor), "m");
  // Nothing has entered yet, so the calling thread is not the owner and all three owner-only calls
  // must return ILLEGAL_MONITOR_STATE rather than act.
  EXPECT_EQ(k5thread_monitor_exit(monitor), K5THREAD_ILLEGAL_MONITOR_STATE);
  EXPECT_EQ(k5thread_monitor_wait_timed(monitor, 1, 0), K5THREAD_ILLEGAL_MONITOR_STATE);
  EXPECT_EQ(k5thread_monitor_notify(monitor), K5THREAD_ILLEGAL_MONITOR_STATE);
  k5thread_monitor_enter(monitor);
  // try_enter returns 0 on success; here the owner takes a second, recursive entry, which is why
  // the count then reads 2.
  EXPECT_EQ(k5thread_monitor_try_enter(monitor), 0);
  EXPECT_EQ(k5thread_monitor_get_count(monitor), 2u);
  EXPECT_EQ(k5thread_monitor_get_owner(monitor), k5thread_self());
  int otherTry = 0;
  // Joined at once, so otherTry is read only after the other thread stored it; a nonzero result
  // means try_enter refused the monitor while this thread held it.
  std::thread([&] { otherTry = k5thread_monitor_try_enter(monitor); }).join();
  EXPECT_NE(otherTry, 0);
  // Two exits match the enter and the try_enter; only after the second does the owner go back to
  // null.
  k5thread_monitor_exit(monitor);
  k5thread_monitor_exit(monitor);
  EXPECT_EQ(k5thread_monitor_get_owner(monitor), nullptr);
  // Now free, the monitor is taken by the other thread, which must exit it itself so that nobody
  // owns it at destroy.
  std::thread([&] {
    otherTry = k5thread_monitor_try_enter(monitor);
    k5thread_monitor_exit(monitor);
  }).join();
  EXPECT_EQ(otherTry, 0);
  k5thread_monitor_destroy(monitor);
}

// Threads contending for a monitor (nested entries, and waits that give it up for a while)
// lose no update made under it and are never left blocked on a free monitor.
TEST(ThreadLibrary, ContendedMonitorsHandOverWithoutLosses) {
  // 4 threads of 20000 rounds each, so the counter must end at exactly 80000 if no increment was
  // lost.
  k5thread_monitor_t monitor = nullptr;
  ASSERT_EQ(k5thread_monitor_init_with_name(&monitor, 0, "contended"), K5THREAD_SUCCESS);
  constexpr int kThreads = 4, kRounds = 20000;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Rounds 0, 7, 14 and so on take the monitor twice and so must exit twice before another
        // thread can get it.
        bool nested = i % 7 == 0;
        EXPECT_EQ(k5thread_monitor_enter(monitor), K5THREAD_SUCCESS);
        if (nested) {
          EXPECT_EQ(k5thread_monitor_enter(monitor), K5THREAD_SUCCESS);
        }
        // Each thread waits on its own rounds (thread 2 at rounds 2, 1002, 2002 and so on), 20
        // waits apiece, so waits by different threads are spread over the run.
        if (i % 1000 == t) k5thread_monitor_wait_timed(monitor, 0, 1000);  // gives it up, takes it back
        if (i % 500 == 0) k5thread_monitor_notify_all(monitor);
        // Read, yield, then write: an increment spread out on purpose, so that a second thread
        // inside the monitor at the same time would overwrite it and the total would fall short.
        long seen = counter;
        std::this_thread::yield();  // others try meanwhile
        counter = seen + 1;
        if (nested) {
          EXPECT_EQ(k5thread_monitor_exit(monitor), K5THREAD_SUCCESS);
        }
        EXPECT_EQ(k5thread_monitor_exit(monitor), K5THREAD_SUCCESS);
      }
      k5thread_detach(k5thread_self());
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 4 * 20000 = 80000 increments expected.
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
  // After all joins nobody may own the monitor and its count must be 0, so no nested entry or wait
  // left an entry behind.
  EXPECT_EQ(k5thread_monitor_get_owner(monitor), nullptr);
  EXPECT_EQ(k5thread_monitor_get_count(monitor), 0u);
  k5thread_monitor_destroy(monitor);
}

// A thread that signals through a monitor and leaves it: the thread that takes the monitor
// next may destroy it at once, while the signaller is still returning from its exit (on
// every other round the destroyer was blocked entering, so the exit hands the monitor on).
TEST(ThreadLibrary, TheNextOwnerMayDestroyAMonitorAsSoonAsItHasIt) {
  // 300 rounds alternate two orders: on even rounds either thread may enter first; on odd rounds
  // the signaller holds the monitor for 200 microseconds while the main thread is blocked
  // entering.
  for (int round = 0; round < 300; ++round) {
    k5thread_monitor_t monitor = nullptr;
    ASSERT_EQ(k5thread_monitor_init_with_name(&monitor, 0, "handshake"), K5THREAD_SUCCESS);
    bool contended = round % 2 == 1;
    std::atomic<bool> entered{false};
    // done is a plain bool because it is only written and read while the monitor is held.
    bool done = false;
    std::thread signaller([&] {
      k5thread_monitor_enter(monitor);
      entered = true;
      if (contended) std::this_thread::sleep_for(std::chrono::microseconds(200));
      done = true;
      k5thread_monitor_notify_all(monitor);
      k5thread_monitor_exit(monitor);
      k5thread_detach(k5thread_self());
    });
    if (contended)
      while (!entered) std::this_thread::yield();
    ASSERT_EQ(k5thread_monitor_enter(monitor), K5THREAD_SUCCESS);
    while (!done) k5thread_monitor_wait_timed(monitor, 10, 0);
    EXPECT_EQ(k5thread_monitor_exit(monitor), K5THREAD_SUCCESS);
    // Destroy follows the exit at once and the join comes only afterwards, so the signaller may
    // still be inside its exit call when the monitor goes.
    EXPECT_EQ(k5thread_monitor_destroy(monitor), K5THREAD_SUCCESS);
    signaller.join();
  }
}

TEST(ThreadLibrary, WaitNotifyAndTheFastClock) {
  k5thread_monitor_t monitor = nullptr;
  // The name may be null.
  k5thread_monitor_init_with_name(&monitor, 0, nullptr);
  // A 60-second limit passes in moments with the clock 10000 times faster.
  VorkControl_SetClockScale(10000);
  // A wait needs the monitor held, so it is entered first.
  k5thread_monitor_enter(monitor);
  auto start = std::chrono::steady_clock::now();
  // 60000 ms of limit at a scale of 10000 is 6 ms of real time, so the timeout must arrive well
  // under the 2-second bound.
  EXPECT_EQ(k5thread_monitor_wait_timed(monitor, 60000, 0), K5THREAD_TIMED_OUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(k5thread_monitor_get_count(monitor), 1u);  // re-entered after the wait
  k5thread_monitor_exit(monitor);
  // Back to real time so that the waits below are not cut short.
  VorkControl_SetClockScale(1);

  // notify wakes one waiter, notify_all the rest; states show while they wait.
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  // Atomic because the main thread polls these slots while the waiters fill them in.
  std::atomic<k5thread_t> handles[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; i++)
    waiters.emplace_back([&, i] {
      handles[i] = k5thread_self();
      k5thread_monitor_enter(monitor);
      k5thread_monitor_wait(monitor);
      woken++;
      k5thread_monitor_exit(monitor);
    });
  // Counts waiters whose flags show WAITING; a slot still null, from a thread not yet started,
  // counts as not waiting.
  auto waiting = [&] {
    int count = 0;
    for (auto& slot : handles)
      if (k5thread_t handle = slot.load(); handle && (k5thread_get_flags(handle, nullptr) & K5THREAD_FLAG_WAITING)) count++;
    return count;
  };
  while (waiting() < 2) std::this_thread::yield();
  k5thread_monitor_t blocker = nullptr;
  // With a pointer, get_flags also reports the monitor the thread is blocked on.
  k5thread_get_flags(handles[0], &blocker);
  EXPECT_EQ(blocker, monitor);
  EXPECT_EQ(k5thread_get_state(handles[0]), static_cast<uintptr_t>(K5THREAD_STATE_WAITING));
  // notify, like wait, is only allowed to the owner, so the main thread enters around it.
  k5thread_monitor_enter(monitor);
  k5thread_monitor_notify(monitor);
  k5thread_monitor_exit(monitor);
  while (woken < 1) std::this_thread::yield();
  // A pause long enough for a second, wrongly woken waiter to show up before woken is checked to
  // be still 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(woken, 1);
  k5thread_monitor_enter(monitor);
  k5thread_monitor_notify_all(monitor);
  k5thread_monitor_exit(monitor);
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken, 2);
  k5thread_monitor_destroy(monitor);
}

// Both sleeps mark the thread sleeping for their whole length and clear the mark afterwards.
TEST(ThreadLibrary, SleepingThreadsShowAsSleeping) {
  // The same check runs for the plain sleep and the interruptable one.
  for (bool interruptable : {false, true}) {
    std::atomic<k5thread_t> handle{nullptr};
    std::atomic<bool> done{false};
    std::thread sleeper([&] {
      handle = k5thread_self();
      if (interruptable)
        k5thread_sleep_interruptable(300, 0);
      else
        k5thread_sleep(300);
      done = true;
    });
    while (!handle.load()) std::this_thread::yield();
    // Polls up to 5 seconds for the SLEEPING flag; the loop also stops if the sleep has already
    // ended, which the EXPECT_FALSE below then reports.
    auto start = std::chrono::steady_clock::now();
    while (!(k5thread_get_flags(handle, nullptr) & K5THREAD_FLAG_SLEEPING) && !done &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
      std::this_thread::yield();
    if (!done) {
      // The state is only checked while the sleep is still going, since afterwards it would read
      // running.
      EXPECT_EQ(k5thread_get_state(handle), static_cast<uintptr_t>(K5THREAD_STATE_SLEEPING)) << interruptable;
    }
    EXPECT_FALSE(done.load()) << "the sleep ended before it was seen, interruptable=" << interruptable;
    sleeper.join();
    // The handle stays queryable after the host thread ended, and by then the mark and the
    // sleeping state must both be gone.
    EXPECT_EQ(k5thread_get_flags(handle, nullptr) & K5THREAD_FLAG_SLEEPING, 0u);
    EXPECT_EQ(k5thread_get_state(handle), static_cast<uintptr_t>(K5THREAD_STATE_RUNNING));
  }
}

// Spins until its own CPU time has grown by 5000000, then stores its total CPU time in the atomic
// the caller passed; the caller's -2 means nothing stored yet.
int countCpu(void* argument) {
  auto* result = static_cast<std::atomic<int64_t>*>(argument);
  // volatile keeps the spin loop from being optimised away.
  volatile uint64_t sum = 0;
  int64_t start = k5thread_get_self_cpu_time(k5thread_self());
  while (k5thread_get_self_cpu_time(k5thread_self()) - start < 5000000) sum = sum + 1;
  *result = k5thread_get_cpu_time(k5thread_self());
  return 0;
}

TEST(ThreadLibrary, ThreadsPrioritiesCpuTimeAndMonitorWalk) {
  std::atomic<int64_t> cpu{-2};
  k5thread_t thread = nullptr;
  // 128 KiB stack, priority 9, started at once; countCpu gets the atomic below.
  ASSERT_EQ(k5thread_create(&thread, 128 * 1024, 9, 0, countCpu, &cpu), K5THREAD_SUCCESS);
  EXPECT_EQ(k5thread_get_priority(thread), 9u);
  while (cpu == -2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The total must be at least the amount the thread spun for.
  EXPECT_GE(cpu.load(), 5000000);
  EXPECT_GE(k5thread_get_stack_size(thread), 128u * 1024);
  // The test expects priority 11 to be refused.
  EXPECT_EQ(k5thread_set_priority(thread, 11), K5THREAD_ERR);
  EXPECT_EQ(k5thread_create(&thread, 0, 5, 1, countCpu, &cpu), K5THREAD_ERR);  // no suspended start
  EXPECT_NE(k5thread_get_handle(k5thread_self()), 0u);

  // first is destroyed before the walk and must not appear in it; second is still alive and must.
  k5thread_monitor_t first = nullptr, second = nullptr;
  k5thread_monitor_init_with_name(&first, K5THREAD_MONITOR_OBJECT, "walk-1");
  k5thread_monitor_init_with_name(&second, 0, "walk-2");
  k5thread_monitor_destroy(first);
  bool sawFirst = false, sawSecond = false;
  // The library lock is held for the whole walk so the list of monitors cannot change between walk
  // calls.
  k5thread_lib_lock();
  // walk(nullptr) gives the first monitor, walk(m) the one after m, and null ends the list.
  for (k5thread_monitor_t m = k5thread_monitor_walk(nullptr); m; m = k5thread_monitor_walk(m)) {
    sawFirst = sawFirst || m == first;
    sawSecond = sawSecond || m == second;
  }
  k5thread_lib_unlock();
  EXPECT_FALSE(sawFirst);
  EXPECT_TRUE(sawSecond);
  k5thread_monitor_destroy(second);
}

// ---- Port library ----

K5PortLibrary* makePort() {
  // Asks for the library's own major version and capability mask; nullptr if either allocation or
  // startup fails.
  K5PortLibraryVersion version{K5PORT_MAJOR_VERSION_NUMBER, 0, 0, K5PORT_CAPABILITY_MASK};
  K5PortLibrary* port = nullptr;
  if (k5port_allocate_library(&version, &port) != 0 || k5port_startup_library(port) != 0) return nullptr;
  return port;
}

// By the table, major 14 is accepted and 13 and 15 refused; capabilities 1 and 7 are accepted and
// 8 refused.
TEST(PortLibrary, VersionsAreChecked) {
  struct Case {
    uint16_t major;
    uint64_t capabilities;
    bool ok;
  } cases[] = {{14, 7, true}, {14, 1, true}, {13, 7, false}, {15, 7, false}, {14, 8, false}};
  for (const Case& c : cases) {
    K5PortLibraryVersion version{c.major, 0, 0, c.capabilities};
    K5PortLibrary* port = nullptr;
    EXPECT_EQ(k5port_allocate_library(&version, &port) == 0, c.ok) << c.major << " " << c.capabilities;
    // Only an accepted version yields a port, and each one is started and shut down again.
    if (port) {
      EXPECT_EQ(k5port_startup_library(port), 0);
      port->port_shutdown_library(port);
    }
  }
}

TEST(PortLibrary, FormattedTextAndFiles) {
  K5PortLibrary* port = makePort();
  ASSERT_NE(port, nullptr);
  // Without a buffer: the size the text needs, its NUL included.
  EXPECT_EQ(port->str_printf(port, nullptr, 0, "%d-%s", 42, "abc"), 7u);
  char small[5];
  // Five bytes hold 4 characters and the NUL; the result is the 4 characters written, not the 9
  // the whole text would need.
  EXPECT_EQ(port->str_printf(port, small, sizeof small, "%s", "abcdefgh"), 4u);
  EXPECT_STREQ(small, "abcd");

  // mkdtemp replaces the XXXXXX in place, so folder then names the created directory.
  char folder[] = "/tmp/k5port-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string path = std::string(folder) + "/out.txt";
  intptr_t fd = port->file_open(port, path.c_str(), K5_OPEN_WRITE | K5_OPEN_CREATE | K5_OPEN_TRUNCATE, 0666);
  ASSERT_GE(fd, 0);
  port->file_printf(port, fd, "%s %d\n", "line", 1);
  EXPECT_EQ(port->file_write(port, fd, "xyz", 3), 3);
  port->file_close(port, fd);
  fd = port->file_open(port, path.c_str(), K5_OPEN_READ | K5_OPEN_TEXT, 0);
  ASSERT_GE(fd, 0);
  char buffer[64];
  intptr_t got = port->file_read(port, fd, buffer, sizeof buffer);
  // A negative read result is clamped to 0 before it is used as a length.
  EXPECT_EQ(std::string(buffer, got > 0 ? got : 0), "line 1\nxyz");
  // End of file shows as -1 here, not 0.
  EXPECT_EQ(port->file_read(port, fd, buffer, sizeof buffer), -1);  // the end
  port->file_close(port, fd);
  // Truncation on a second open for writing.
  fd = port->file_open(port, path.c_str(), 14, 0777);
  port->file_close(port, fd);
  fd = port->file_open(port, path.c_str(), 33, 0777);
  // A read right after the reopen finds nothing, which shows the previous open emptied the file.
  EXPECT_EQ(port->file_read(port, fd, buffer, sizeof buffer), -1);
  port->file_close(port, fd);
  // Opening under a folder that does not exist fails with -1.
  EXPECT_EQ(port->file_open(port, (std::string(folder) + "/none/x").c_str(), 33, 0), -1);
  unlink(path.c_str());
  rmdir(folder);

  // The same 3000000-tick difference comes back as 3 for a resolution of 1000 and as 3000000 for
  // 1000000000: the result scales with the resolution asked for.
  EXPECT_EQ(port->time_hires_delta(port, 1000, 3001000, 1000), 3u);
  EXPECT_EQ(port->time_hires_delta(port, 1000, 3001000, 1000000000), 3000000u);
  EXPECT_GT(port->time_hires_clock(port), 0u);
  EXPECT_GT(port->time_current_time_millis(port), 1600000000000LL);

  // nls_printf writes to stderr, so stderr is captured to inspect the message.
  testing::internal::CaptureStderr();
  port->nls_printf(port, K5NLS_WARNING, K5NLS_MODULE('J', 'V', 'M', 'P'), 0, 7, "a/Bcdef-extra");
  std::string message = testing::internal::GetCapturedStderr();
  // The text must appear only up to "a/Bcdef"; the "-extra" after it must not be printed.
  EXPECT_NE(message.find("a/Bcdef"), std::string::npos);
  EXPECT_EQ(message.find("extra"), std::string::npos);
  port->port_shutdown_library(port);
}

TEST(PortLibrary, SocketsRoundTripOverLoopback) {
  K5PortLibrary* port = makePort();
  ASSERT_NE(port, nullptr);
  k5socket_t server = nullptr, client = nullptr, accepted = nullptr;
  ASSERT_EQ(port->sock_socket(port, &server, K5SOCK_AFINET, K5SOCK_STREAM, K5SOCK_DEFPROTOCOL), 0);
  K5SockAddr address;
  uint32_t loopback = 0;
  ASSERT_EQ(port->sock_inetaddr(port, "127.0.0.1", &loopback), 0);
  // An address with three parts is refused.
  EXPECT_NE(port->sock_inetaddr(port, "127.0.0", &loopback), 0);
  port->sock_inetaddr(port, "127.0.0.1", &loopback);
  // Port 0 lets the system choose a free port; getsockname then gives the real address the client
  // connects to.
  ASSERT_EQ(port->sock_sockaddr_init(port, &address, K5SOCK_AFINET, loopback, port->sock_htons(port, 0)), 0);
  ASSERT_EQ(port->sock_bind(port, server, &address), 0);
  ASSERT_EQ(port->sock_listen(port, server, 1), 0);
  K5SockAddr bound;
  ASSERT_EQ(port->sock_getsockname(port, server, &bound), 0);
  // No client yet, so waiting for the server to become readable times out.
  EXPECT_EQ(port->sock_select_read(port, server, 0, 1000), K5PORT_ERROR_SOCKET_TIMEOUT);
  ASSERT_EQ(port->sock_socket(port, &client, K5SOCK_AFINET, K5SOCK_STREAM, K5SOCK_DEFPROTOCOL), 0);
  ASSERT_EQ(port->sock_connect(port, client, &bound), 0);
  // The pending connection makes the listening socket readable.
  EXPECT_EQ(port->sock_select_read(port, server, 1, 0), 1);
  K5SockAddr peer;
  ASSERT_EQ(port->sock_accept(port, server, &peer, &accepted), 0);
  EXPECT_EQ(port->sock_sockaddr_address(port, &peer), loopback);
  EXPECT_EQ(port->sock_write(port, client, reinterpret_cast<const uint8_t*>("hello"), 5, 0), 5);
  uint8_t buffer[16];
  EXPECT_EQ(port->sock_read(port, accepted, buffer, sizeof buffer, 0), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "hello");
  // sock_close takes the socket by pointer and sets it to null.
  port->sock_close(port, &client);
  EXPECT_EQ(client, nullptr);
  // Once the peer has closed, a read reports SOCKET_CLOSED rather than 0 bytes.
  EXPECT_EQ(port->sock_read(port, accepted, buffer, sizeof buffer, 0), K5PORT_ERROR_SOCKET_CLOSED);
  port->sock_close(port, &accepted);
  port->sock_close(port, &server);
  // server was nulled by its close, so it no longer counts as valid.
  EXPECT_EQ(port->sock_socketIsValid(port, server), 0);

  K5HostEnt host;
  // The host entry holds allocations that sock_freehostent must release.
  ASSERT_EQ(port->sock_gethostbyname(port, "localhost", &host), 0);
  ASSERT_GT(host.addressCount, 0);
  ASSERT_NE(host.aliases, nullptr);
  EXPECT_NE(host.aliases[0], nullptr);
  port->sock_freehostent(port, &host);
  // Names under .invalid never resolve.
  EXPECT_EQ(port->sock_gethostbyname(port, "no-such-host.invalid", &host), K5PORT_ERROR_SOCKET_HOSTNOTFOUND);
  EXPECT_STREQ(port->sock_inetntoa(port, loopback), "127.0.0.1");
  port->port_shutdown_library(port);
}

// ---- Hooks ----

std::vector<int>* calls = nullptr;
// Records the user data it was registered with, as an int.
void hookA(K5HookInterface*, uintptr_t, void*, void* user) { calls->push_back(static_cast<int>(reinterpret_cast<intptr_t>(user))); }
// Records 99 and then unregisters itself in the middle of the dispatch that called it.
void hookSelfRemoving(K5HookInterface* hooks, uintptr_t event, void*, void*) {
  calls->push_back(99);
  k5hook_unregister(hooks, event, hookSelfRemoving, nullptr);
}

TEST(Hooks, RegistrationsCountAndMayChangeDuringDispatch) {
  std::string error;
  K5JavaVM* vm = k5sim_createVM({}, &error);
  ASSERT_NE(vm, nullptr) << error;
  std::vector<int> seen;
  // calls points at a local vector and is reset to null before that vector goes away.
  calls = &seen;
  K5HookInterface* hooks = vm->vmHooks;
  EXPECT_FALSE(k5hook_isHooked(hooks, 50));
  k5hook_register(hooks, 50, hookA, reinterpret_cast<void*>(1));
  // Registering the same function and user data twice keeps two entries; both run, hence 1, 1.
  k5hook_register(hooks, 50, hookA, reinterpret_cast<void*>(1));
  k5hook_register(hooks, 50, hookSelfRemoving, nullptr);
  k5hook_register(hooks, 50, hookA, reinterpret_cast<void*>(2));
  // Listeners run in registration order, and the self-removing hook does not stop hookA with 2
  // after it from running.
  k5hook_dispatch(hooks, 50, nullptr);
  EXPECT_EQ(seen, (std::vector<int>{1, 1, 99, 2}));
  seen.clear();
  // One unregister removes only one of the two duplicate entries; the self-removing hook is
  // already gone, so the next dispatch gives 1, 2.
  k5hook_unregister(hooks, 50, hookA, reinterpret_cast<void*>(1));
  k5hook_dispatch(hooks, 50, nullptr);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  // An event number of K5HOOK_MAX_EVENT is out of range and refused with -1.
  EXPECT_EQ(k5hook_register(hooks, K5HOOK_MAX_EVENT, hookA, nullptr), -1);
  EXPECT_EQ(k5hook_reserve(hooks, 20), 0);
  EXPECT_TRUE(k5hook_isReserved(hooks, 20));
  calls = nullptr;
  // Shutdown comes before destroy, in every test here.
  k5sim_shutdown(vm, 0);
  k5sim_destroyVM(vm);
}

TEST(VmRecord, IdentifierPortLibraryAndGetEnv) {
  std::string error;
  K5JavaVM* vm = k5sim_createVM({"-Xnojit", "-Xcustom:1"}, &error);
  ASSERT_NE(vm, nullptr) << error;
  // Agents read the VM record as words: the third must be K5VM_IDENTIFIER and the fourth the port
  // library.
  auto* words = reinterpret_cast<uintptr_t*>(vm);
  EXPECT_EQ(words[2], K5VM_IDENTIFIER);
  EXPECT_EQ(reinterpret_cast<K5PortLibrary*>(words[3]), vm->portLibrary);
  // -Xnojit leaves both JIT fields null.
  EXPECT_EQ(vm->jitConfig, nullptr);
  EXPECT_EQ(vm->jitHooks, nullptr);
  EXPECT_STREQ(k5vm_findArgument(vm, "-Xcustom:", 1), "-Xcustom:1");
  EXPECT_EQ(k5vm_findArgument(vm, "-Xnone", 0), nullptr);
  // The VM record doubles as a JavaVM, so the JNI invoke functions are reached through it.
  JavaVM* javaVM = reinterpret_cast<JavaVM*>(vm);
  void* env = nullptr;
  // On the main thread the environment is the main VM thread itself.
  EXPECT_EQ(javaVM->functions->GetEnv(javaVM, &env, JNI_VERSION_1_2), JNI_OK);
  EXPECT_EQ(env, vm->mainThread);
  EXPECT_EQ(javaVM->functions->GetEnv(javaVM, &env, 0x7E000101), JNI_OK);
  EXPECT_NE(env, nullptr);
  // An unknown version is refused with JNI_EVERSION.
  EXPECT_EQ(javaVM->functions->GetEnv(javaVM, &env, 0x12345), JNI_EVERSION);
  // Another host thread is detached until it attaches; then it is a VM thread with an object.
  std::thread([&] {
    void* other = nullptr;
    EXPECT_EQ(javaVM->functions->GetEnv(javaVM, &other, JNI_VERSION_1_2), JNI_EDETACHED);
    JavaVMAttachArgs args{JNI_VERSION_1_2, const_cast<char*>("helper"), nullptr};
    // Attaching as a daemon sets the daemon flag, and the thread object carries the given name,
    // "helper", 6 characters long.
    ASSERT_EQ(javaVM->functions->AttachCurrentThreadAsDaemon(javaVM, &other, &args), JNI_OK);
    auto* thread = static_cast<K5VMThread*>(other);
    EXPECT_TRUE(thread->privateFlags & K5_PRIVATE_FLAGS_DAEMON);
    K5Object* name = k5vm_threadObjectName(vm, thread->threadObject);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(k5vm_stringLength(vm, name), 6u);
    EXPECT_EQ(javaVM->functions->DetachCurrentThread(javaVM), JNI_OK);
    // A second detach finds the thread already detached.
    EXPECT_EQ(javaVM->functions->DetachCurrentThread(javaVM), JNI_EDETACHED);
  }).join();
  // The thread list is a ring: with only the main thread left it links to itself.
  EXPECT_EQ(vm->mainThread->linkNext, vm->mainThread);  // back to the main thread alone
  EXPECT_EQ(k5vm_threadFromOSThread(vm, k5thread_self()), vm->mainThread);

  // Object monitors and global references as a dump would walk them.
  ASSERT_EQ(k5sim_playText(vm, "class d/Obj\nend\nload d/Obj\nmain alloc o d/Obj\nmain alloc p d/Obj\n"
                               "main lock o\nmain globalref g1 o\nmain globalref g2 p weak\n", &error), 0) << error;
  // The script above gave o a monitor, owned by main, and two global references: g1 strong to o
  // and g2 weak to p.
  K5Object* o = k5sim_namedObject(vm, "o");
  k5thread_monitor_t monitor = k5vm_objectMonitor(vm, o);
  ASSERT_NE(monitor, nullptr);
  // The monitor's user data points back at its object.
  EXPECT_EQ(k5thread_monitor_get_user_data(monitor), o);
  EXPECT_EQ(k5thread_monitor_get_owner(monitor), k5thread_self());
  // p was never locked, so it has no monitor.
  EXPECT_EQ(k5vm_objectMonitor(vm, k5sim_namedObject(vm, "p")), nullptr);
  std::vector<std::pair<K5Object*, int>> refs;
  k5vm_iterateGlobalRefs(
      vm,
      [](K5JavaVM*, jobject reference, K5Object* object, int weak, void* data) {
        EXPECT_EQ(k5vm_objectFromRef(reference), object);
        static_cast<std::vector<std::pair<K5Object*, int>>*>(data)->push_back({object, weak});
      },
      &refs);
  EXPECT_EQ(refs, (std::vector<std::pair<K5Object*, int>>{{o, 0}, {k5sim_namedObject(vm, "p"), 1}}));
  ASSERT_EQ(k5sim_playText(vm, "main unlock o\n", &error), 0) << error;
  k5sim_shutdown(vm, 0);
  k5sim_destroyVM(vm);
}

struct WalkedFrame {
  std::string method;
  // What collectFrame copies from the walk state for each frame.
  uintptr_t pc, jni, slots, locals;
};

// Appends one WalkedFrame per frame and keeps the walk going; userData1 must point at a vector of
// WalkedFrame.
uintptr_t collectFrame(K5VMThread*, K5StackWalkState* state) {
  static_cast<std::vector<WalkedFrame>*>(state->userData1)
      ->push_back({state->method->name, state->pc, state->isJNIFrame, state->objectSlotCount, state->localRefCount});
  return K5_STACKWALK_KEEP_ITERATING;
}

TEST(Workload, StacksShowFramesSlotsAndLocalReferences) {
  std::string error;
  K5JavaVM* vm = k5sim_createVM({}, &error);
  ASSERT_NE(vm, nullptr) << error;
  // Thread t gets three frames: run with receiver a at pc 3 and slot b, static go at pc 8 with
  // slot a, and native nat with two local references; walks list them innermost first.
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
  // VM access and then exclusive access are taken before walking another thread's stack, and
  // released in reverse order.
  k5vm_acquireVMAccess(vm->mainThread);
  k5vm_acquireExclusiveVMAccess(vm->mainThread);
  EXPECT_EQ(k5vm_walkStack(vm->mainThread, &state), 3u);
  k5vm_releaseExclusiveVMAccess(vm->mainThread);
  k5vm_releaseVMAccess(vm->mainThread);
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
  // With no limit the walk shows both remaining frames, run and go.
  state.maxFrames = 0;
  k5vm_walkStack(vm->mainThread, &state);
  ASSERT_EQ(frames.size(), 2u);
  // The innermost frame is now go, with no local references counted for it.
  EXPECT_EQ(frames[0].locals, 0u);
  k5sim_shutdown(vm, 0);
  k5sim_destroyVM(vm);
}

// Frames are reused at the same depth: a new call sees only its own receiver and slots,
// however many the frame held before, and a native frame's local references end with it.
TEST(Workload, ReusedFramesShowOnlyTheirOwnSlots) {
  std::string error;
  K5JavaVM* vm = k5sim_createVM({}, &error);
  ASSERT_NE(vm, nullptr) << error;
  // run leaves six slots at the first depth and nat two local references there; go then reuses
  // that depth, and the second run sits on top with receiver b.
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
  // A lambda with no captures converts to the plain function pointer frameWalkFunction needs.
  state.frameWalkFunction = [](K5VMThread*, K5StackWalkState* s) -> uintptr_t {
    static_cast<std::vector<Seen>*>(s->userData1)
        ->push_back({s->method->name, std::vector<K5Object*>(s->objectSlots, s->objectSlots + s->objectSlotCount),
                     s->localRefCount});
    return K5_STACKWALK_KEEP_ITERATING;
  };
  k5vm_acquireVMAccess(vm->mainThread);
  k5vm_acquireExclusiveVMAccess(vm->mainThread);
  EXPECT_EQ(k5vm_walkStack(vm->mainThread, &state), 2u);
  k5vm_releaseExclusiveVMAccess(vm->mainThread);
  k5vm_releaseVMAccess(vm->mainThread);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].method, "run");
  // The inner run shows only its receiver b, none of the five b slots the earlier run left at that
  // depth.
  EXPECT_EQ(frames[0].slots, std::vector<K5Object*>{k5sim_namedObject(vm, "b")});
  EXPECT_EQ(frames[1].method, "go");
  // go shows neither the slots of run nor the local references of nat that used its depth before.
  EXPECT_TRUE(frames[1].slots.empty());
  EXPECT_EQ(frames[1].locals, 0u);
  k5sim_shutdown(vm, 0);
  k5sim_destroyVM(vm);
}

// A return hook that runs methods of its own, deeper than the thread has been before (the
// frame storage grows under the returning frame), and a native frame whose references go.
struct NestingHook {
  // The static method the hook calls 40 times over.
  K5Method* inner = nullptr;
  // -1 until the hook first runs; any value at or above 0 turns later calls into no-ops.
  int depthSeen = -1;
  K5Object* receiverSeen = nullptr;
};

// Runs on a native method return: records the returning frame's receiver (null when arg0EA is
// null), then enters and returns inner 40 times on the returning thread.
void runInnerMethods(K5HookInterface*, uintptr_t, void* data, void* user) {
  auto* e = static_cast<K5VMMethodEvent*>(data);
  auto* hook = static_cast<NestingHook*>(user);
  if (hook->depthSeen >= 0) return;  // the nested returns below come here too
  hook->receiverSeen = e->arg0EA ? *e->arg0EA : nullptr;
  hook->depthSeen = 0;
  // 40 nested frames on a thread that had one, so the frame storage grows while the native frame
  // is still returning.
  for (int i = 0; i < 40; i++) k5sim_enterMethod(e->currentThread, hook->inner, nullptr, 0, false);
  for (int i = 0; i < 40; i++) k5sim_returnMethod(e->currentThread);
}

TEST(Workload, ReturnHooksMayRunMethodsOfTheirOwn) {
  std::string error;
  K5JavaVM* vm = k5sim_createVM({}, &error);
  ASSERT_NE(vm, nullptr) << error;
  ASSERT_EQ(k5sim_playText(vm, "class h/A\n method nat ()V native\n method go ()V static\nend\nload h/A\n"
                               "main alloc a h/A\nmain call h/A.nat()V this=a\nmain localref a\n",
                           &error),
            0)
      << error;
  K5Class* clazz = k5vm_findClass(vm, "h/A", nullptr);
  NestingHook hook;
  hook.inner = k5sim_findMethod(clazz, "go", "()V");
  ASSERT_EQ(k5hook_register(vm->vmHooks, K5HOOK_VM_NATIVE_METHOD_RETURN, runInnerMethods, &hook), 0);
  // Popping nat fires the native-return hook registered above.
  ASSERT_EQ(k5sim_playText(vm, "main return\n", &error), 0) << error;
  EXPECT_EQ(hook.depthSeen, 0);
  // The returning native frame's receiver is still readable in the return event.
  EXPECT_EQ(hook.receiverSeen, k5sim_namedObject(vm, "a"));
  K5VMThread* main = vm->mainThread;
  std::vector<WalkedFrame> frames;
  K5StackWalkState state{};
  state.walkThread = main;
  state.frameWalkFunction = collectFrame;
  state.userData1 = &frames;
  k5vm_acquireVMAccess(main);
  // Walking the thread's own stack here takes VM access only; every frame, the 40 inner ones and
  // nat, has been popped.
  EXPECT_EQ(k5vm_walkStack(main, &state), 0u);
  // The storage the hook grew is used again by the next calls.
  k5sim_enterMethod(main, k5sim_findMethod(clazz, "nat", "()V"), k5sim_namedObject(vm, "a"), 0, false);
  EXPECT_EQ(k5vm_walkStack(main, &state), 1u);
  k5sim_returnMethod(main);
  k5vm_releaseVMAccess(main);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].slots, 1u);
  // Only the new receiver is seen, and none of the earlier nat frame's local references.
  EXPECT_EQ(frames[0].locals, 0u);
  // Unregistered before shutdown, so the hook never runs again with the local NestingHook gone.
  k5hook_unregister(vm->vmHooks, K5HOOK_VM_NATIVE_METHOD_RETURN, runInnerMethods, &hook);
  k5sim_shutdown(vm, 0);
  k5sim_destroyVM(vm);
}

TEST(Workload, BadInputIsReportedWithItsLine) {
  std::string error;
  K5JavaVM* vm = k5sim_createVM({}, &error);
  ASSERT_NE(vm, nullptr) << error;
  // Loads w/A, creates object a and thread t; every case below plays against this same state.
  ASSERT_EQ(k5sim_playText(vm, "class w/A\n method m ()V\nend\nload w/A\nmain alloc a w/A\nstart t\n", &error), 0)
      << error;
  // Each text must be refused with exactly its message, whose line number counts from the start of
  // that text alone.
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
  // t still holds a's monitor from the case where main would have blocked on it, and gives it up
  // before shutdown.
  ASSERT_EQ(k5sim_playText(vm, "t unlock a\n", &error), 0) << error;
  k5sim_shutdown(vm, 0);
  k5sim_destroyVM(vm);
}

}  // namespace

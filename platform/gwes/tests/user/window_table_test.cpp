// Window handles: never given out twice, stale ones refused everywhere, and a window's slots
// changed by another thread seen by the thread that owns it.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <thread>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

LRESULT plainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 1) return 7;
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND makePlain() {
  return CreateWindowExW(0, u"PlainHandles", nullptr, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
}

struct WindowHandles : WindowSystem {
  static void SetUpTestSuite() {
    WindowSystem::SetUpTestSuite();
    WNDCLASSW c{};
    c.lpfnWndProc = plainProc;
    c.lpszClassName = u"PlainHandles";
    RegisterClassW(&c);
  }
};

// Far more windows come and go than one slot has generations, with a window kept alive the
// whole time: every handle is new, fits in 31 bits as on the device, and once gone stays gone.
TEST_F(WindowHandles, AreNeverGivenOutTwiceAndStaleOnesAreRefused) {
  HWND kept = makePlain();
  ASSERT_NE(nullptr, kept);
  std::set<HWND> seenHandles{kept};
  HWND first = nullptr;
  for (int i = 0; i < 20000; ++i) {
    HWND w = makePlain();
    ASSERT_NE(nullptr, w) << i;
    ASSERT_TRUE(seenHandles.insert(w).second) << "handle given out twice at " << i;
    ASSERT_LT(reinterpret_cast<uintptr_t>(w), uintptr_t{0x80000000});
    if (!first) first = w;
    ASSERT_TRUE(DestroyWindow(w));
  }
  EXPECT_EQ(7, SendMessageW(kept, WM_USER + 1, 0, 0));

  struct StaleUse {
    const char* name;
    LONG_PTR (*use)(HWND);
  };
  const StaleUse uses[] = {
      {"SendMessageW", [](HWND w) -> LONG_PTR { return SendMessageW(w, WM_USER + 1, 0, 0); }},
      {"GetWindowLongPtrW user data", [](HWND w) { return GetWindowLongPtrW(w, GWL_USERDATA); }},
      {"GetWindowLongPtrW procedure", [](HWND w) { return GetWindowLongPtrW(w, GWL_WNDPROC); }},
      {"GetWindowLongPtrW style", [](HWND w) { return GetWindowLongPtrW(w, GWL_STYLE); }},
      {"SetWindowLongPtrW", [](HWND w) { return SetWindowLongPtrW(w, GWL_USERDATA, 5); }},
      {"DispatchMessageW", [](HWND w) -> LONG_PTR {
         MSG m{w, WM_USER + 1, 0, 0, 0, {}};
         return DispatchMessageW(&m);
       }},
      {"PostMessageW", [](HWND w) -> LONG_PTR { return PostMessageW(w, WM_USER + 1, 0, 0); }},
      {"GetParent", [](HWND w) { return reinterpret_cast<LONG_PTR>(GetParent(w)); }},
  };
  // Handles that were never windows: a misaligned one, one past the table, one of a slot not yet used.
  const HWND strangers[] = {first, reinterpret_cast<HWND>(reinterpret_cast<uintptr_t>(first) + 1),
                            reinterpret_cast<HWND>(uintptr_t{0x7FFFFFFC}), reinterpret_cast<HWND>(uintptr_t{0x10000 + 4 * 60000})};
  for (HWND stale : strangers) {
    EXPECT_FALSE(IsWindow(stale)) << stale;
    for (const StaleUse& u : uses) {
      SetLastError(ERROR_SUCCESS);
      EXPECT_EQ(0, u.use(stale)) << u.name << " " << stale;
      EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE), GetLastError()) << u.name << " " << stale;
    }
  }
  DestroyWindow(kept);
}

// The owning thread reads its window's procedure and user data without the lock; what another
// thread sets there is what the owner finds next.
TEST_F(WindowHandles, SlotsChangedByAnotherThreadReachTheOwner) {
  HWND mine = makePlain();
  ASSERT_NE(nullptr, mine);
  EXPECT_EQ(7, SendMessageW(mine, WM_USER + 1, 0, 0));
  std::thread([&] {
    SetWindowLongPtrW(mine, GWL_USERDATA, 0x5A5A);
    SetWindowLongPtrW(mine, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(recordingProc));
    // Another thread finds the same slots through the lock.
    EXPECT_EQ(0x5A5A, GetWindowLongPtrW(mine, GWL_USERDATA));
  }).join();
  EXPECT_EQ(0x5A5A, GetWindowLongPtrW(mine, GWL_USERDATA));
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(recordingProc), GetWindowLongPtrW(mine, GWL_WNDPROC));
  EXPECT_EQ(42, SendMessageW(mine, WM_USER + 1, 21, 0));
  MSG m{mine, WM_USER + 1, 4, 0, 0, {}};
  EXPECT_EQ(8, DispatchMessageW(&m));
  SetWindowLongPtrW(mine, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(plainProc));
  DestroyWindow(mine);
}

// A window of another thread is not this thread's: a dispatch here is refused, and a send
// waits for the owner's loop instead of running the procedure on the caller's thread.
TEST_F(WindowHandles, AnotherThreadsWindowIsNotTakenForOwn) {
  HWND theirs = nullptr;
  DWORD ranOn = 0;
  std::atomic<bool> ready{false};
  static DWORD* ranOnThread;
  ranOnThread = &ranOn;
  std::thread other([&] {
    theirs = makePlain();
    SetWindowLongPtrW(theirs, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND w, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
      if (msg == WM_USER + 1) *ranOnThread = GetCurrentThreadId();
      return plainProc(w, msg, wp, lp);
    }));
    ready = true;
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
    DestroyWindow(theirs);
  });
  while (!ready) std::this_thread::yield();
  MSG m{theirs, WM_USER + 1, 0, 0, 0, {}};
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(0, DispatchMessageW(&m));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
  EXPECT_EQ(0u, ranOn);
  EXPECT_EQ(7, SendMessageW(theirs, WM_USER + 1, 0, 0));
  EXPECT_NE(0u, ranOn);
  EXPECT_NE(GetCurrentThreadId(), ranOn);
  PostMessageW(theirs, WM_QUIT, 0, 0);
  other.join();
  EXPECT_FALSE(IsWindow(theirs));
}

// A thread started after another has ended often runs on the ended thread's record (the C
// library keeps it for reuse), so it looks like the same thread to anything comparing thread
// records: the ended thread's windows are gone all the same, and none is taken for the new one's.
TEST_F(WindowHandles, AWindowOfAnEndedThreadIsNotTakenForALaterThreadsOwn) {
  HWND ended = nullptr;
  std::thread([&] {
    ended = makePlain();
    SetWindowLongPtrW(ended, GWL_USERDATA, 0x77);
  }).join();
  ASSERT_NE(nullptr, ended);
  std::thread([&] {
    HWND mine = makePlain();
    ASSERT_NE(nullptr, mine);
    EXPECT_NE(ended, mine);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(0, GetWindowLongPtrW(ended, GWL_USERDATA));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
    EXPECT_EQ(0, SendMessageW(ended, WM_USER + 1, 0, 0));
    MSG m{ended, WM_USER + 1, 0, 0, 0, {}};
    EXPECT_EQ(0, DispatchMessageW(&m));
    EXPECT_EQ(7, SendMessageW(mine, WM_USER + 1, 0, 0));
    DestroyWindow(mine);
  }).join();
}

}  // namespace

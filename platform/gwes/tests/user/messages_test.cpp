// Message queues: posting, sending across threads and waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

TEST_F(WindowSystem, PostedMessagesComeInOrderAndAnEmptyQueueAnswersAtOnce) {
  HWND w = make(0, 0, 0, 10, 10);
  pump();
  MSG m;
  // An empty queue makes PeekMessageW return FALSE at once rather than wait.
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  PostMessageW(w, WM_USER + 5, 1, 0);
  PostMessageW(w, WM_USER + 6, 2, 0);
  // A null window posts to the thread's own queue, and the message arrives with no hwnd.
  PostMessageW(nullptr, WM_USER + 7, 3, 0);  // a thread message
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(WM_USER + 5, m.message);
  // The range filter passes over WM_USER + 5, which stays queued, and removes WM_USER + 6.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 6, WM_USER + 7, PM_REMOVE));
  EXPECT_EQ(WM_USER + 6, m.message);  // the filter skips the first
  // HWND_MESSAGE_ONLY_THREAD limits the peek to thread messages while WM_USER + 5 waits ahead of
  // them.
  ASSERT_TRUE(PeekMessageW(&m, HWND_MESSAGE_ONLY_THREAD, 0, 0, PM_REMOVE));
  EXPECT_EQ(WM_USER + 7, m.message);
  EXPECT_EQ(nullptr, m.hwnd);
  PostQuitMessage(3);
  // GetMessageW first returns the waiting WM_USER + 5. It then returns FALSE, with the exit code 3
  // in wParam.
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(WM_USER + 5, m.message);  // the quit comes after what was posted
  EXPECT_FALSE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(3u, m.wParam);
  // Posting to a handle that names no window fails.
  EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(0x7777), WM_USER, 0, 0));
}

TEST_F(WindowSystem, ASendToAnotherThreadWaitsForItsMessageLoop) {
  HWND w = make(0, 0, 0, 10, 10);
  pump();
  std::atomic<bool> answered{false};
  LRESULT result = 0;
  // The sender blocks in SendMessageW until this thread looks at its queue. result is read only
  // after join.
  std::thread sender([&] {
    result = SendMessageW(w, WM_USER + 1, 21, 0);
    answered = true;
  });
  // The sender waits until this thread looks at its queue; meanwhile the wait says so.
  EXPECT_EQ(WAIT_OBJECT_0, MsgWaitForMultipleObjectsEx(0, nullptr, 5000, QS_ALLINPUT, MWMO_INPUTAVAILABLE));
  EXPECT_FALSE(answered);
  MSG m;
  // The peek runs the pending send through the fixture's window procedure, which answers 42 for
  // wParam 21, and finds nothing posted.
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));  // handles the send; nothing is posted
  sender.join();
  EXPECT_EQ(42, result);
  EXPECT_TRUE(received(WM_USER + 1));
}

TEST_F(WindowSystem, ASenderHandlesSendsToItsOwnWindowsWhileItWaits) {
  HWND mine = make(0, 0, 0, 10, 10);
  pump();
  HWND theirs = nullptr;
  std::atomic<bool> ready{false}, done{false};
  // Static so the captureless lambda used as a window procedure can reach the sender's window.
  static HWND back;
  back = mine;
  std::thread other([&] {
    WNDCLASSW c{};
    // The WM_USER + 2 handler sends back to the thread that is waiting on it. The outer send
    // returns the fixture's answer for wParam 5, here 10, plus 1, so 11 proves the waiting sender
    // served the nested send.
    c.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
      // Asks the sender's thread before answering it.
      if (m == WM_USER + 2) return SendMessageW(back, WM_USER + 1, wp, 0) + 1;
      return DefWindowProcW(w, m, wp, lp);
    };
    c.lpszClassName = u"Echo";
    RegisterClassW(&c);
    theirs = CreateWindowExW(0, u"Echo", nullptr, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ready = true;
    MSG m;
    // Waits of at most 50 ms let the loop notice done. The peeks serve both sent and posted
    // messages.
    while (!done) {
      MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    DestroyWindow(theirs);
  });
  while (!ready) std::this_thread::yield();
  EXPECT_EQ(11, SendMessageW(theirs, WM_USER + 2, 5, 0));
  EXPECT_TRUE(received(WM_USER + 1));
  done = true;
  other.join();
  // The class unregisters only because its window was destroyed on the other thread before join.
  EXPECT_TRUE(UnregisterClassW(u"Echo", nullptr));
}

TEST_F(WindowSystem, ASendToAWindowOfAnEndedThreadFailsInsteadOfHanging) {
  HWND theirs = nullptr;
  // The window ends with the thread that made it, so the send returns 0 instead of waiting for a
  // loop that never runs.
  std::thread([&] { theirs = make(0, 0, 0, 1, 1); }).join();
  EXPECT_FALSE(IsWindow(theirs));
  EXPECT_EQ(0, SendMessageW(theirs, WM_USER + 1, 1, 0));
}

TEST_F(WindowSystem, WaitingWakesForPostsObjectsAndTimeouts) {
  HWND w = make(0, 0, 0, 10, 10);
  pump();
  VorkControl_SetClockScale(50);
  // With no handles and nothing queued, the wait ends in WAIT_TIMEOUT.
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), MsgWaitForMultipleObjectsEx(0, nullptr, 500, QS_ALLINPUT, 0));
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::thread setter([&] { SetEvent(event); });
  // The event is set by another thread and is reported as index 0.
  EXPECT_EQ(WAIT_OBJECT_0, MsgWaitForMultipleObjectsEx(1, &event, 100000, QS_ALLINPUT, 0));
  setter.join();
  std::thread poster([&] { PostMessageW(w, WM_USER + 3, 0, 0); });
  // With one handle, queued input is reported as WAIT_OBJECT_0 + 1, one past the handles. The
  // auto-reset event was consumed by the previous wait, so only the post can end this one.
  EXPECT_EQ(WAIT_OBJECT_0 + 1, MsgWaitForMultipleObjectsEx(1, &event, 100000, QS_POSTMESSAGE, 0));
  poster.join();
  // Without MWMO_INPUTAVAILABLE only news counts: the message was seen by the last wait's peek.
  MSG m;
  PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), MsgWaitForMultipleObjectsEx(0, nullptr, 100, QS_POSTMESSAGE, 0));
  // The post is still queued, so with MWMO_INPUTAVAILABLE the wait returns at once.
  EXPECT_EQ(WAIT_OBJECT_0, MsgWaitForMultipleObjectsEx(0, nullptr, 100, QS_POSTMESSAGE, MWMO_INPUTAVAILABLE));
  CloseHandle(event);
  // The scale is put back to 1 for the tests that follow.
  VorkControl_SetClockScale(1);
}

}  // namespace

// Windows: creation, geometry, slots and the z-order.
#include <gtest/gtest.h>

#include <string>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

TEST_F(WindowSystem, WindowsHaveGeometrySlotsAndZOrder) {
  HWND top = make(WS_VISIBLE | WS_CAPTION, 10, 30, 200, 150);
  HWND a = make(WS_CHILD | WS_VISIBLE, 5, 5, 50, 20, top);
  HWND b = make(WS_CHILD | WS_VISIBLE | WS_BORDER, 60, 5, 50, 20, top);
  EXPECT_EQ(top, GetParent(a));
  EXPECT_TRUE(IsChild(top, b));
  // Children stack newest first, so b is above a until SWP_NOMOVE | SWP_NOSIZE moves only a's
  // place in the order.
  EXPECT_EQ(b, GetWindow(top, GW_CHILD));  // the newest child is on top
  EXPECT_EQ(a, GetWindow(b, GW_HWNDNEXT));
  ASSERT_TRUE(SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  EXPECT_EQ(a, GetWindow(top, GW_CHILD));

  RECT r;
  GetClientRect(top, &r);
  // The client width is 200 - 2 = 198 because the captioned window has a one-pixel frame on each
  // side; the height also loses the caption.
  EXPECT_EQ(198, r.right);  // one-pixel frame on both sides
  EXPECT_EQ(150 - 2 - GetSystemMetrics(SM_CYCAPTION), r.bottom);
  GetWindowRect(b, &r);
  // Screen left of b: top's x 10, plus top's frame 1, plus b's x 60, giving 71.
  EXPECT_EQ(10 + 1 + 60, r.left);
  EXPECT_EQ(30 + 1 + GetSystemMetrics(SM_CYCAPTION) + 5, r.top);
  POINT p{0, 0};
  ClientToScreen(b, &p);
  // b's client origin lies one pixel further in because b has WS_BORDER.
  EXPECT_EQ(r.left + 1, p.x);  // b's own border

  // SetWindowLongPtrW answers the previous value, 0 for a slot never set.
  EXPECT_EQ(0, SetWindowLongPtrW(a, GWL_USERDATA, 0x12345678));
  EXPECT_EQ(0x12345678, GetWindowLongPtrW(a, GWL_USERDATA));
  auto old = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(a, GWL_WNDPROC));
  EXPECT_EQ(recordingProc, old);
  SetWindowLongPtrW(a, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcW));
  EXPECT_EQ(0, SendMessageW(a, WM_USER + 1, 21, 0));
  // recordingProc answers twice wParam for WM_USER + 1 (21 gives 42), so calling the old procedure
  // still works after the window's own procedure was swapped for DefWindowProcW.
  EXPECT_EQ(42, CallWindowProcW(old, a, WM_USER + 1, 21, 0));
  SetWindowLongPtrW(a, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(old));
  // Index 4096 lies outside the window's slots: 0 is answered and the last error becomes
  // ERROR_INVALID_INDEX.
  EXPECT_EQ(0, GetWindowLongPtrW(a, 4096));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_INDEX), GetLastError());

  ASSERT_TRUE(SetWindowTextW(top, u"Title"));
  WCHAR text[8];
  // The answer is the length without the terminating NUL: "Title" gives 5.
  EXPECT_EQ(5, GetWindowTextW(top, text, 8));
  EXPECT_EQ(std::u16string(u"Title"), text);
  EXPECT_EQ(top, FindWindowW(u"Recorder", u"Title"));

  // Destroying the parent destroys its children too, so the recorded messages hold one WM_DESTROY
  // for each of top, a and b.
  DestroyWindow(top);
  EXPECT_FALSE(IsWindow(a));
  EXPECT_FALSE(IsWindow(b));
  int destroyed = 0;
  for (const MSG& m : seen) destroyed += m.message == WM_DESTROY;
  EXPECT_EQ(3, destroyed);
}

TEST_F(WindowSystem, CreationRunsCreateAndCanBeRefused) {
  WNDCLASSW c{};
  c.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    // A WM_CREATE answer of -1 makes CreateWindowExW fail; lpCreateParams is CreateWindowExW's
    // last argument, so &token refuses creation and nullptr allows it.
    if (m == WM_CREATE) return reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams ? -1 : 0;
    return DefWindowProcW(w, m, wp, lp);
  };
  c.lpszClassName = u"Refuser";
  RegisterClassW(&c);
  int token = 1;
  EXPECT_EQ(nullptr, CreateWindowExW(0, u"Refuser", nullptr, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, &token));
  HWND ok = CreateWindowExW(0, u"Refuser", nullptr, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(nullptr, ok);
  DestroyWindow(ok);
  // Unregistering succeeds only once no window of the class remains, so this shows the refused
  // creation left no window.
  EXPECT_TRUE(UnregisterClassW(u"Refuser", nullptr));  // the refused window left nothing behind
}

}  // namespace

// The probe's dialog resource through the window system's dialog calls: created hidden from the
// library's resources, its procedure sees the messages of its creation, its buttons are there.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winuser.h"

namespace {

struct Seen {
  std::vector<UINT> messages;
  bool inCreation = true;
  size_t duringCreation = 0;
  LPARAM initParam = 0;
};
Seen seen;

INT_PTR record(HWND, UINT message, WPARAM, LPARAM lParam) {
  seen.messages.push_back(message);
  if (seen.inCreation) ++seen.duringCreation;
  if (message == WM_INITDIALOG) seen.initParam = lParam;
  return FALSE;
}

std::u16string text(HWND window) {
  char16_t buffer[64] = {};
  GetWindowTextW(window, buffer, 64);
  return buffer;
}

TEST(ProbeDialog, ComesFromTheLibrarysResourcesHiddenWithItsButtons) {
  void* library = dlopen("libBtProbeTOS.so", RTLD_NOW);
  ASSERT_NE(nullptr, library) << dlerror();
  auto instance = static_cast<HINSTANCE>(library);
  HWND dialog = CreateDialogParamA(instance, MAKEINTRESOURCEA(101), nullptr, record, 77);
  seen.inCreation = false;
  ASSERT_NE(nullptr, dialog);
  EXPECT_GE(seen.duringCreation, 2u);
  EXPECT_NE(WM_INITDIALOG, seen.messages.front());  // the procedure hears the creation first
  EXPECT_EQ(77, seen.initParam);
  EXPECT_FALSE(IsWindowVisible(dialog));
  EXPECT_EQ(u"Dialog", text(dialog));
  EXPECT_EQ(u"OK", text(GetDlgItem(dialog, 1)));
  EXPECT_EQ(u"Cancel", text(GetDlgItem(dialog, 2)));
  RECT box;
  ASSERT_TRUE(GetWindowRect(GetDlgItem(dialog, 1), &box));
  EXPECT_EQ(50 * 6 / 4, box.right - box.left);  // dialog units on the dialog font's cell
  EXPECT_TRUE(DestroyWindow(dialog));

  SetLastError(0);
  EXPECT_EQ(nullptr, CreateDialogParamA(instance, MAKEINTRESOURCEA(102), nullptr, record, 0));
  EXPECT_EQ(1814u, GetLastError());
  EXPECT_EQ(nullptr, CreateDialogParamA(nullptr, MAKEINTRESOURCEA(101), nullptr, record, 0));
  dlclose(library);
}

}  // namespace

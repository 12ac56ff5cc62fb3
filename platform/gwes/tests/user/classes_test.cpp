// Window classes: registering, unregistering and the system's classes.
#include <gtest/gtest.h>

#include <string>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

TEST_F(WindowSystem, ClassesRegisterOnceAndStayWhileTheyHaveWindows) {
  WNDCLASSW c{};
  c.lpfnWndProc = DefWindowProcW;
  c.lpszClassName = u"Once";
  ASSERT_NE(0, RegisterClassW(&c));
  // A second registration under the same name returns 0 and sets ERROR_CLASS_ALREADY_EXISTS.
  EXPECT_EQ(0, RegisterClassW(&c));
  EXPECT_EQ(static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS), GetLastError());
  HWND w = CreateWindowExW(0, u"once", nullptr, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, w);  // class names ignore case
  // Unregistering fails while a window of the class exists. Only after DestroyWindow does it
  // succeed, and then GetClassInfoW no longer finds the class.
  EXPECT_FALSE(UnregisterClassW(u"Once", nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS), GetLastError());
  DestroyWindow(w);
  EXPECT_TRUE(UnregisterClassW(u"Once", nullptr));
  WNDCLASSW info;
  EXPECT_FALSE(GetClassInfoW(nullptr, u"Once", &info));
  // Each listed system class is found without being registered here, with a window procedure and a
  // cursor. A failure prints the first three characters of the name, narrowed one by one.
  for (const char16_t* system : {u"STATIC", u"BUTTON", u"EDIT", u"LISTBOX", u"COMBOBOX", u"SCROLLBAR", u"Dialog"}) {
    ASSERT_TRUE(GetClassInfoW(nullptr, system, &info)) << std::string(system, system + 3);
    EXPECT_NE(nullptr, info.lpfnWndProc);
    EXPECT_NE(nullptr, info.hCursor);
  }
  // Creating a window of an unknown class yields null and sets ERROR_CLASS_DOES_NOT_EXIST.
  EXPECT_EQ(nullptr, CreateWindowExW(0, u"NoSuchClass", nullptr, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST), GetLastError());
}

}  // namespace

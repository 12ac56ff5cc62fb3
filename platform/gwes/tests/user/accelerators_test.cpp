// Accelerator tables.
#include <gtest/gtest.h>

#include <vector>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

// The two entries share the key O and differ only in Shift, so each run checks that the held
// modifiers must match an entry exactly, not merely include its own.
TEST_F(WindowSystem, AcceleratorsMatchKeysWithExactModifiers) {
  HWND w = make(WS_VISIBLE, 0, 30, 100, 100);
  SetFocus(w);
  pump();
  ACCEL entries[] = {{FVIRTKEY | FCONTROL, 'O', 101}, {FVIRTKEY | FCONTROL | FSHIFT, 'O', 102}};
  HACCEL table = CreateAcceleratorTableW(entries, 2);
  ASSERT_NE(nullptr, table);
  // run presses the given modifiers, taps O and releases the modifiers. It then drains the queue
  // through TranslateAcceleratorW and returns the wParam of every WM_COMMAND recorded, so a
  // matched entry shows as MAKEWPARAM(id, 1).
  auto run = [&](std::vector<BYTE> held) {
    for (BYTE k : held) key(k);
    key('O');
    key('O', true);
    for (BYTE k : held) key(k, true);
    std::vector<WPARAM> commands;
    MSG m;
    // Cleared so only this run's messages are counted.
    seen.clear();
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (!TranslateAcceleratorW(w, table, &m)) DispatchMessageW(&m);
    }
    for (const MSG& r : seen) {
      if (r.message == WM_COMMAND) commands.push_back(r.wParam);
    }
    return commands;
  };
  EXPECT_EQ(std::vector<WPARAM>{MAKEWPARAM(101, 1)}, run({VK_CONTROL}));
  EXPECT_EQ(std::vector<WPARAM>{MAKEWPARAM(102, 1)}, run({VK_CONTROL, VK_SHIFT}));
  // O with no modifier matches neither entry.
  EXPECT_TRUE(run({}).empty());
  EXPECT_TRUE(DestroyAcceleratorTable(table));
  // Destroying the same handle a second time fails.
  EXPECT_FALSE(DestroyAcceleratorTable(table));
}

}  // namespace

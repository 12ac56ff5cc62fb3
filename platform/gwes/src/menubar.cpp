// The shell's lookup of a top-level window's menu bar.
#include "aygshell.h"
#include "gwes_internal.h"

using namespace vork;
using namespace gwes;

// Searches the window's children first, then every window it owns, for one whose upper-cased class
// name is MENU_WORKER; null when the handle names no window or nothing matches.
HWND SHFindMenuBar(HWND handle) {
  auto lock = waitLock();
  Window* w = window(handle);
  if (!w) return nullptr;
  const std::u16string barClass = u"MENU_WORKER";
  for (HWND child : w->children) {
    Window* c = window(child);
    if (c && upper(c->cls->name) == barClass) return child;
  }
  for (auto& entry : state().windows) {
    Window* c = entry.second;
    if (c->owner == handle && upper(c->cls->name) == barClass) return c->handle;
  }
  return nullptr;
}

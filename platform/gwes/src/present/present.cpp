// The presenter: a thread of its own that shows the screen's changed area at most 60 times a
// second and feeds the window's input to the device. Drawing only records what changed (and
// wakes the thread); the thread copies the changed pixels under the GDI lock, which every
// drawing operation holds from start to end, so a frame never shows half an operation's
// bookkeeping, and shows them outside every lock of the window system.
#include "present/present.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "gdi/gdi.h"
#include "user/user.h"

namespace {

struct Presenter {
  std::atomic<bool> live{false};    // a presenter runs: the hooks record changes
  std::atomic<uint64_t> epoch{0};   // counts the times the presenter took the changes
  std::atomic<uint64_t> frames{0};
  std::mutex lock;                  // guards what follows
  const present::Driver* driver = nullptr;
  RECT dirty{};                     // screen pixels changed since the last frame
  bool cursorChanged = false;
  bool quit = false;
  bool started = false;
  std::thread thread;
};

// Never destroyed: hooks may run while the process ends.
Presenter& presenter() {
  static Presenter* p = new Presenter;
  return *p;
}

const std::chrono::microseconds framePeriod(16667);

void markDirty(const RECT& area, uint64_t* epochSeen) {
  Presenter& p = presenter();
  bool wake;
  const present::Driver* driver;
  {
    std::lock_guard<std::mutex> guard(p.lock);
    wake = IsRectEmpty(&p.dirty) && !p.cursorChanged;
    RECT both;
    UnionRect(&both, &p.dirty, &area);
    p.dirty = both;
    if (epochSeen) *epochSeen = p.epoch.load();
    driver = p.driver;
  }
  if (wake && driver) driver->wake();
}

std::u16string deviceName() {
  HKEY key;
  std::u16string name = u"Handheld";
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Ident", 0, 0, &key) != ERROR_SUCCESS) return name;
  WCHAR text[64] = {};
  DWORD size = sizeof text - sizeof(WCHAR), type = 0;
  if (RegQueryValueExW(key, u"Name", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS &&
      type == REG_SZ && text[0]) {
    name = text;
  }
  RegCloseKey(key);
  return name;
}

std::string titleOf(int width, int height) {
  std::string title;
  for (char16_t c : deviceName()) title += c < 0x80 ? static_cast<char>(c) : '?';
  return title + " (" + std::to_string(width) + " x " + std::to_string(height) + ")";
}

// The area the device's cursor may cover around a pointer position (shapes are at most
// 20 x 20 with their hot spot inside).
RECT cursorBox(POINT at) { return RECT{at.x - 20, at.y - 20, at.x + 20, at.y + 20}; }

struct CursorState {
  HCURSOR shape = nullptr;
  POINT at{};
};

CursorState deviceCursor() {
  auto lock = vork::waitLock();
  return CursorState{gwes::state().currentCursor, gwes::state().cursor};
}

// One frame: the changed pixels (and where the cursor was and is) copied, the cursor drawn
// over them, and the result handed to the back end.
void showFrame(const present::Driver& driver, std::vector<uint32_t>& frame, int& width, int& height,
               CursorState& shownCursor) {
  Presenter& p = presenter();
  CursorState cursor = deviceCursor();
  RECT dirty;
  {
    std::lock_guard<std::recursive_mutex> gdiGuard(gdi::lock());
    gdi::DeviceContext screenDc{};
    screenDc.memory = false;
    gdi::Surface* screen = gdi::surfaceOf(&screenDc);
    bool cursorChanged;
    {
      std::lock_guard<std::mutex> guard(p.lock);
      dirty = p.dirty;
      cursorChanged = p.cursorChanged;
      p.dirty = RECT{};
      p.cursorChanged = false;
      ++p.epoch;
    }
    if (cursorChanged || cursor.shape != shownCursor.shape || cursor.at.x != shownCursor.at.x ||
        cursor.at.y != shownCursor.at.y) {
      RECT before = cursorBox(shownCursor.at), after = cursorBox(cursor.at), both;
      if (shownCursor.shape) {
        UnionRect(&both, &dirty, &before);
        dirty = both;
      }
      if (cursor.shape) {
        UnionRect(&both, &dirty, &after);
        dirty = both;
      }
    }
    if (screen->width != width || screen->height != height) {
      width = screen->width;
      height = screen->height;
      frame.assign(static_cast<size_t>(width) * height, 0);
      dirty = RECT{0, 0, width, height};
    }
    RECT whole{0, 0, width, height};
    if (!IntersectRect(&dirty, &dirty, &whole)) return;
    size_t bytes = static_cast<size_t>(dirty.right - dirty.left) * 4;
    for (int y = dirty.top; y < dirty.bottom; ++y) {
      std::memcpy(&frame[static_cast<size_t>(y) * width + dirty.left],
                  gdi::rowOf(*screen, y) + static_cast<size_t>(dirty.left) * 4, bytes);
    }
  }
  if (cursor.shape) {
    RECT box = cursorBox(cursor.at);
    for (int y = std::max<int>(box.top, dirty.top); y < std::min<int>(box.bottom, dirty.bottom); ++y) {
      for (int x = std::max<int>(box.left, dirty.left); x < std::min<int>(box.right, dirty.right); ++x) {
        int32_t colour = gwes::cursorPixel(x, y);
        if (colour >= 0) frame[static_cast<size_t>(y) * width + x] = static_cast<uint32_t>(colour);
      }
    }
  }
  if ((cursor.shape != nullptr) != (shownCursor.shape != nullptr)) driver.deviceCursor(cursor.shape != nullptr);
  shownCursor = cursor;
  driver.show(frame.data(), width, height, dirty);
  ++p.frames;
}

// The window's close button: every visible top-level window that no other window owns gets
// its close message, and the application decides what happens.
void closeTopLevelWindows() {
  std::vector<HWND> targets;
  {
    auto lock = vork::waitLock();
    for (HWND handle : gwes::state().topLevel) {
      gwes::Window* w = gwes::window(handle);
      if (w && (w->style & WS_VISIBLE) && !w->owner && !w->destroying) targets.push_back(handle);
    }
  }
  for (HWND handle : targets) PostMessageW(handle, WM_CLOSE, 0, 0);
}

void runPresenter(const present::Driver* driver) {
  pthread_setname_np(pthread_self(), "vork-present");
  Presenter& p = presenter();
  int width = gwes::screenWidth(), height = gwes::screenHeight();
  std::string why;
  if (!driver->open(titleOf(width, height).c_str(), width, height, present::startScale(width), &why)) {
    std::fprintf(stderr, "vork: VORK_DISPLAY=%s: %s; the device runs without a window\n", driver->name,
                 why.c_str());
    std::lock_guard<std::mutex> guard(p.lock);
    p.live = false;
    p.driver = nullptr;
    return;
  }
  std::vector<uint32_t> frame;
  int shownWidth = 0, shownHeight = 0;
  CursorState shownCursor;
  auto last = std::chrono::steady_clock::now() - framePeriod;
  std::vector<present::Event> events;
  for (;;) {
    bool pending;
    {
      std::lock_guard<std::mutex> guard(p.lock);
      if (p.quit) break;
      pending = !IsRectEmpty(&p.dirty) || p.cursorChanged;
    }
    int timeout = -1;
    if (pending) {
      auto now = std::chrono::steady_clock::now();
      if (now >= last + framePeriod) {
        last = now;
        showFrame(*driver, frame, shownWidth, shownHeight, shownCursor);
        continue;
      }
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(last + framePeriod - now).count();
      timeout = static_cast<int>((left + 999) / 1000);
    }
    events.clear();
    driver->wait(timeout, &events);
    for (present::Event& event : events) {
      if (event.kind == present::Event::Input) {
        SendInput(1, &event.input, sizeof event.input);
      } else if (event.kind == present::Event::Close) {
        closeTopLevelWindows();
      }
    }
  }
  driver->close();
}

void stopAtExit() { present::stop(); }

}  // namespace

namespace present {

void startWith(const Driver& driver) {
  Presenter& p = presenter();
  {
    std::lock_guard<std::mutex> guard(p.lock);
    if (p.started) return;
    p.started = true;
    p.quit = false;
    p.driver = &driver;
    // The whole screen, whatever its size turns out to be (the first frame clips it). Asking
    // for the size here could change it under a caller that is making the screen.
    p.dirty = RECT{0, 0, 32767, 32767};
    p.live = true;
  }
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(stopAtExit); });
  p.thread = std::thread(runPresenter, &driver);
}

void start() {
  const Driver& driver = chosenDriver();
  if (&driver == &noneDriver()) return;
  startWith(driver);
}

void stop() {
  Presenter& p = presenter();
  const Driver* driver;
  {
    std::lock_guard<std::mutex> guard(p.lock);
    if (!p.started) return;
    p.quit = true;
    driver = p.driver;
  }
  if (driver) driver->wake();
  if (p.thread.joinable()) {
    if (p.thread.get_id() == std::this_thread::get_id()) {
      p.thread.detach();
    } else {
      p.thread.join();
    }
  }
  std::lock_guard<std::mutex> guard(p.lock);
  p.live = false;
  p.driver = nullptr;
  p.started = false;
  p.dirty = RECT{};
  p.cursorChanged = false;
}

bool running() { return presenter().live; }
uint64_t framesShown() { return presenter().frames; }

}  // namespace present

namespace gwes {

// Called for every screen pixel drawn, so it returns at once when nothing is presented and,
// while a frame is pending, when the area is already recorded.
void presentScreenDrawn(const gdi::Region& area) {
  Presenter& p = presenter();
  if (!p.live.load(std::memory_order_relaxed)) return;
  thread_local RECT recorded{};
  thread_local uint64_t recordedEpoch = ~0ull;
  RECT box = gdi::regionBox(area);
  if (IsRectEmpty(&box)) return;
  if (recordedEpoch == p.epoch.load() && box.left >= recorded.left && box.top >= recorded.top &&
      box.right <= recorded.right && box.bottom <= recorded.bottom) {
    return;
  }
  recorded = box;
  markDirty(box, &recordedEpoch);
}

void presentScreenArea(const RECT& area) {
  Presenter& p = presenter();
  if (!p.live.load(std::memory_order_relaxed) || IsRectEmpty(&area)) return;
  markDirty(area, nullptr);
}

void presentCursorChanged() {
  Presenter& p = presenter();
  if (!p.live.load(std::memory_order_relaxed)) return;
  bool wake;
  const present::Driver* driver;
  {
    std::lock_guard<std::mutex> guard(p.lock);
    wake = IsRectEmpty(&p.dirty) && !p.cursorChanged;
    p.cursorChanged = true;
    driver = p.driver;
  }
  if (wake && driver) driver->wake();
}

}  // namespace gwes

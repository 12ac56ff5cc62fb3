// The headless back end: frames are kept in memory at the device's size and nothing is shown;
// its events come from what a test queues.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "present/present.h"

namespace {

// The back end's whole state behind one mutex: the kept frame, the events a test queued and a wake
// flag. The condition variable is notified on a wake, a queued event or a shown frame.
struct Headless {
  std::mutex lock;
  std::condition_variable changed;
  present::NoneFrame frame;
  std::deque<present::Event> queued;
  bool woken = false;
};

// Allocated once and never freed, so calls made while the process ends still find it.
Headless& headless() {
  static Headless* h = new Headless;
  return *h;
}

bool openHeadless(const char*, int width, int height, int scale, std::string*) {
  Headless& h = headless();
  std::lock_guard<std::mutex> guard(h.lock);
  h.frame.width = width;
  h.frame.height = height;
  h.frame.scale = scale;
  // Opens with an all-zero buffer of the device's size; showHeadless copies only dirty rows into
  // it, so the buffer must already span the whole frame.
  h.frame.pixels.assign(static_cast<size_t>(width) * height, 0);
  return true;
}

void showHeadless(const uint32_t* pixels, int width, int height, const RECT& dirty) {
  Headless& h = headless();
  std::lock_guard<std::mutex> guard(h.lock);
  // A frame of another size resets the buffer to zeros first; the presenter marks the whole screen
  // dirty when the size changes, so the copy below then fills all of it.
  if (h.frame.width != width || h.frame.height != height) {
    h.frame.width = width;
    h.frame.height = height;
    h.frame.pixels.assign(static_cast<size_t>(width) * height, 0);
  }
  // The dirty rectangle is copied row by row, at the same offsets it has in the caller's
  // full-frame pixels.
  for (int y = dirty.top; y < dirty.bottom; ++y) {
    size_t at = static_cast<size_t>(y) * width + dirty.left;
    std::memcpy(&h.frame.pixels[at], pixels + at, static_cast<size_t>(dirty.right - dirty.left) * 4);
  }
  h.frame.lastDirty = dirty;
  ++h.frame.shown;
  h.changed.notify_all();
}

void waitHeadless(int timeoutMs, std::vector<present::Event>* events) {
  Headless& h = headless();
  std::unique_lock<std::mutex> guard(h.lock);
  // Only a wake or a queued event ends the wait; a shown frame also notifies, but the predicate
  // stays false and the wait goes on.
  auto ready = [&] { return h.woken || !h.queued.empty(); };
  if (timeoutMs < 0) {
    h.changed.wait(guard, ready);
  } else {
    h.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready);
  }
  // The wake is consumed, so one wake ends one wait; queued events are handed over in the order
  // they were queued.
  h.woken = false;
  while (!h.queued.empty()) {
    events->push_back(h.queued.front());
    h.queued.pop_front();
  }
}

void wakeHeadless() {
  Headless& h = headless();
  std::lock_guard<std::mutex> guard(h.lock);
  h.woken = true;
  h.changed.notify_all();
}

void closeHeadless() {}
void deviceCursorHeadless(bool) {}

const present::Driver driver = {"none",     openHeadless, showHeadless, waitHeadless,
                                wakeHeadless, closeHeadless, deviceCursorHeadless};

}  // namespace

namespace present {

const Driver& noneDriver() { return driver; }

NoneFrame noneFrame() {
  Headless& h = headless();
  std::lock_guard<std::mutex> guard(h.lock);
  return h.frame;
}

void noneQueue(const Event& event) {
  Headless& h = headless();
  std::lock_guard<std::mutex> guard(h.lock);
  h.queued.push_back(event);
  h.changed.notify_all();
}

void noneReset() {
  Headless& h = headless();
  std::lock_guard<std::mutex> guard(h.lock);
  // Clears the kept frame, the queue and any pending wake, so the next test starts as if nothing
  // had been shown.
  h.frame = NoneFrame{};
  h.queued.clear();
  h.woken = false;
}

}  // namespace present

// Presentation of the screen: the framebuffer shown in a window of the host, and the window's
// mouse and keyboard turned into the device's input. A back end is a table of functions; one
// is chosen once per process (VORK_DISPLAY: "none", the default, or "window").
//
// The window system calls the hooks below; the presenter thread does the rest, so drawing
// never waits for the host's window.
#pragma once

#include <string>
#include <vector>

#include "winuser.h"

namespace gdi {
class Region;
}

namespace present {

// What a back end reports from its window.
struct Event {
  enum Kind { Input, Close, Quit } kind;
  INPUT input;  // Input: a key or pointer record for SendInput, in device coordinates
};

struct Driver {
  const char* name;
  // Makes the window for a width x height screen shown `scale` times; false with the reason.
  // Called on the presenter thread, like every entry but wake.
  bool (*open)(const char* title, int width, int height, int scale, std::string* why);
  // Shows a frame: rows of 0x00RRGGBB, `width` x `height`; `dirty` (device pixels, within the
  // frame) is what changed since the last frame shown. A new size resizes the window.
  void (*show)(const uint32_t* pixels, int width, int height, const RECT& dirty);
  // Waits up to timeoutMs (-1: until something happens) for the window's events or a wake,
  // and appends what the window reported.
  void (*wait)(int timeoutMs, std::vector<Event>* events);
  // Ends a wait soon; any thread, without blocking.
  void (*wake)();
  void (*close)();
  // The device's pointer cursor is drawn into the frames: the host's cursor hides over them.
  void (*deviceCursor)(bool drawn);
};

const Driver& noneDriver();    // headless: frames are kept in memory, nothing is shown
const Driver& windowDriver();  // an SDL2 window, SDL2 loaded when it opens
const Driver& chosenDriver();  // by VORK_DISPLAY, read once

// The headless back end's state, for tests of the presenter.
struct NoneFrame {
  std::vector<uint32_t> pixels;
  int width = 0, height = 0, scale = 0;
  int shown = 0;      // frames shown
  RECT lastDirty{};   // the dirty area of the last one
};
NoneFrame noneFrame();
void noneQueue(const Event& event);  // reported by the next wait
void noneReset();

// The scale a window starts with: VORK_SCALE, else 2 up to 320 pixels wide, else 1.
int startScale(int screenWidth);

// The presenter (present.cpp). start() is idempotent; with the headless choice it does
// nothing, so a headless process has no presenter thread.
void start();
void startWith(const Driver& driver);  // tests: any back end, even the headless one
void stop();                           // ends the presenter thread and closes the window
bool running();
uint64_t framesShown();

}  // namespace present

namespace gwes {
// Hooks of the window system (cheap when nothing is presented).
void presentScreenDrawn(const gdi::Region& area);  // screen pixels in `area` may change
void presentScreenArea(const RECT& area);
void presentCursorChanged();                       // the cursor moved or changed shape
}  // namespace gwes

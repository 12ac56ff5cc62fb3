// The window back end: an SDL2 window (Debian's libsdl2), the library loaded when the window
// opens, so a headless process never needs it. The framebuffer is scaled by a whole factor into
// the window's surface, only the changed rows and columns; a resized window picks the largest
// factor that fits and centres the picture. Every entry but wake runs on the presenter thread.
#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "present/present.h"

namespace {

// Entry points looked up in the dynamically loaded library. library is set only after every lookup
// succeeded, so a non-null library means each pointer may be called.
struct Sdl {
  void* library = nullptr;
  decltype(&SDL_SetHint) setHint;
  decltype(&SDL_Init) init;
  decltype(&SDL_Quit) quit;
  decltype(&SDL_GetError) getError;
  decltype(&SDL_GetCurrentVideoDriver) videoDriver;
  decltype(&SDL_CreateWindow) createWindow;
  decltype(&SDL_DestroyWindow) destroyWindow;
  decltype(&SDL_GetWindowID) windowId;
  decltype(&SDL_GetWindowSurface) windowSurface;
  decltype(&SDL_UpdateWindowSurfaceRects) updateRects;
  decltype(&SDL_SetWindowSize) setWindowSize;
  decltype(&SDL_SetWindowMinimumSize) setMinimumSize;
  decltype(&SDL_WaitEventTimeout) waitEventTimeout;
  decltype(&SDL_WaitEvent) waitEvent;
  decltype(&SDL_PollEvent) pollEvent;
  decltype(&SDL_PushEvent) pushEvent;
  decltype(&SDL_RegisterEvents) registerEvents;
  decltype(&SDL_ShowCursor) showCursor;
  decltype(&SDL_FillRect) fillRect;
  decltype(&SDL_MapRGB) mapRgb;
  decltype(&SDL_LockSurface) lockSurface;
  decltype(&SDL_UnlockSurface) unlockSurface;
};

// The single window's state, touched only on the presenter thread. frame keeps a full copy of the
// last device frame, so exposes and resizes can redraw without the presenter.
struct Window {
  Sdl sdl;
  SDL_Window* window = nullptr;
  Uint32 id = 0;
  std::vector<uint32_t> frame;  // the last frame shown, for exposes and new sizes
  int width = 0, height = 0;    // the device screen
  // The whole factor from device pixels to window pixels; fitWindow recomputes it on every size
  // change.
  int scale = 1;
  int left = 0, top = 0;        // where the picture starts in the window
  // Starts at -1,-1, so the first motion is always reported; the wheel uses it as its position and
  // falls back to 0,0 while it is still -1.
  POINT pointer{-1, -1};        // the device pixel the mouse was last reported at
  // True while a left press has been passed on without its release; repeated downs or ups are
  // dropped against it.
  bool stylusDown = false;
};

// Allocated once and never freed.
Window& win() {
  static Window* w = new Window;
  return *w;
}

// wake() runs on any thread: it posts an event only while the library is up.
std::mutex wakeLock;
// wakeReady is true only between a successful open and the next close. wakeEvent keeps its
// registered type across reopenings, so registration happens at most once.
bool wakeReady = false;
Uint32 wakeEvent = 0;

template <typename T>
bool symbol(void* library, const char* name, T& into) {
  // dlsym gives an untyped pointer; decltype of the matching SDL declaration supplies the exact
  // function type for the cast.
  into = reinterpret_cast<T>(dlsym(library, name));
  return into != nullptr;
}

bool loadSdl(Sdl& s, std::string* why) {
  // A second open after close reuses the library already loaded, because close never unloads it.
  if (s.library) return true;
  // RTLD_NOW resolves everything at load time, and RTLD_LOCAL keeps SDL's symbols out of the
  // process's global namespace.
  void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    *why = "the SDL2 library (libSDL2-2.0.so.0, Debian's libsdl2-2.0-0) is not installed";
    return false;
  }
  // Short-circuits: the first missing function stops the remaining lookups.
  bool all = symbol(library, "SDL_SetHint", s.setHint) && symbol(library, "SDL_Init", s.init) &&
             symbol(library, "SDL_Quit", s.quit) && symbol(library, "SDL_GetError", s.getError) &&
             symbol(library, "SDL_GetCurrentVideoDriver", s.videoDriver) &&
             symbol(library, "SDL_CreateWindow", s.createWindow) &&
             symbol(library, "SDL_DestroyWindow", s.destroyWindow) && symbol(library, "SDL_GetWindowID", s.windowId) &&
             symbol(library, "SDL_GetWindowSurface", s.windowSurface) &&
             symbol(library, "SDL_UpdateWindowSurfaceRects", s.updateRects) &&
             symbol(library, "SDL_SetWindowSize", s.setWindowSize) &&
             symbol(library, "SDL_SetWindowMinimumSize", s.setMinimumSize) &&
             symbol(library, "SDL_WaitEventTimeout", s.waitEventTimeout) &&
             symbol(library, "SDL_WaitEvent", s.waitEvent) && symbol(library, "SDL_PollEvent", s.pollEvent) &&
             symbol(library, "SDL_PushEvent", s.pushEvent) && symbol(library, "SDL_RegisterEvents", s.registerEvents) &&
             symbol(library, "SDL_ShowCursor", s.showCursor) && symbol(library, "SDL_FillRect", s.fillRect) &&
             symbol(library, "SDL_MapRGB", s.mapRgb) && symbol(library, "SDL_LockSurface", s.lockSurface) &&
             symbol(library, "SDL_UnlockSurface", s.unlockSurface);
  if (!all) {
    // The handle is released, and library stays null, so a failed load leaves nothing behind.
    dlclose(library);
    *why = "the SDL2 library lacks functions this window needs (SDL 2.0.18 or later is required)";
    return false;
  }
  s.library = library;
  return true;
}

// Whole-factor scaling into the window's surface of a device rectangle.
void drawArea(Window& w, RECT area) {
  // Fetched on every draw, since a resize can give the window a new surface.
  SDL_Surface* surface = w.sdl.windowSurface(w.window);
  if (!surface) return;
  RECT whole{0, 0, w.width, w.height};
  // The request is clipped to the device screen; nothing is drawn or updated when the two don't
  // overlap.
  if (!IntersectRect(&area, &area, &whole)) return;
  // Surfaces that require locking are written only between lock and unlock.
  if (SDL_MUSTLOCK(surface)) w.sdl.lockSurface(surface);
  int scale = w.scale;
  // Direct when the surface stores 32-bit words in the frame's own 0x00RRGGBB layout, so words
  // copy unchanged; any other format goes through mapRgb pixel by pixel.
  bool direct = surface->format->BytesPerPixel == 4 && surface->format->Rmask == 0xFF0000 &&
                surface->format->Gmask == 0x00FF00 && surface->format->Bmask == 0x0000FF;
  int columns = area.right - area.left;
  for (int y = area.top; y < area.bottom; ++y) {
    // Device row y becomes scale window rows starting at top + y * scale; with scale 2 and top 10,
    // row 5 covers window rows 20 and 21.
    int outY = w.top + y * scale;
    // A row that would reach past the surface, as when the window is smaller than the picture, is
    // skipped whole rather than clipped.
    if (outY < 0 || outY + scale > surface->h) continue;
    const uint32_t* from = &w.frame[static_cast<size_t>(y) * w.width + area.left];
    // first points at the leftmost window pixel of this row's span: left + area.left * scale
    // pixels in, each BytesPerPixel wide.
    auto* first = reinterpret_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(outY) * surface->pitch +
                  static_cast<size_t>(w.left + area.left * scale) * surface->format->BytesPerPixel;
    // The same skip applies at the right edge, checked before anything in the row is written.
    if (w.left + area.right * scale > surface->w) continue;
    if (direct) {
      auto* out = reinterpret_cast<uint32_t*>(first);
      if (scale == 1) {
        std::memcpy(out, from, static_cast<size_t>(columns) * 4);
      } else if (scale == 2) {
        // At scale 2 each source word goes into two adjacent window words; larger scales fill
        // scale words per source pixel.
        for (int x = 0; x < columns; ++x) out[2 * x] = out[2 * x + 1] = from[x];
      } else {
        for (int x = 0; x < columns; ++x) std::fill_n(out + x * scale, scale, from[x]);
      }
    } else {
      for (int x = 0; x < columns; ++x) {
        // mapRgb turns the frame's three channels into the surface's own pixel value.
        Uint32 value = w.sdl.mapRgb(surface->format, (from[x] >> 16) & 0xFF, (from[x] >> 8) & 0xFF, from[x] & 0xFF);
        for (int i = 0; i < scale; ++i) {
          uint8_t* p = first + static_cast<size_t>(x * scale + i) * surface->format->BytesPerPixel;
          std::memcpy(p, &value, surface->format->BytesPerPixel);  // little-endian hosts
        }
      }
    }
    size_t rowBytes = static_cast<size_t>(columns) * scale * surface->format->BytesPerPixel;
    // Only the first of the scale window rows was written; the others are copied from it, pitch
    // bytes apart.
    for (int i = 1; i < scale; ++i) std::memcpy(first + static_cast<size_t>(i) * surface->pitch, first, rowBytes);
  }
  if (SDL_MUSTLOCK(surface)) w.sdl.unlockSurface(surface);
  // The window rectangle these device pixels cover, and the only part pushed to the screen. For
  // example, area x 10..20, y 0..5 at scale 2 with no margins gives x 20, y 0, size 20 x 10.
  SDL_Rect changed{w.left + area.left * scale, w.top + area.top * scale, columns * scale,
                   (area.bottom - area.top) * scale};
  w.sdl.updateRects(w.window, &changed, 1);
}

// A new window size: the largest whole factor that fits, the picture centred on black.
void fitWindow(Window& w) {
  SDL_Surface* surface = w.sdl.windowSurface(w.window);
  // Does nothing until there is a window surface and a known device size.
  if (!surface || w.width <= 0 || w.height <= 0) return;
  // Takes the smaller of the two whole ratios, never below 1. For example, a 500 x 700 surface for
  // a 240 x 320 screen gives min(2, 2) = 2, with margins (500 - 480) / 2 = 10 and (700 - 640) / 2
  // = 30.
  w.scale = std::max(1, std::min(surface->w / w.width, surface->h / w.height));
  // Margins are clamped at 0, so a surface smaller than the picture puts the picture in the
  // corner, and drawArea skips the rows that don't fit.
  w.left = std::max(0, (surface->w - w.width * w.scale) / 2);
  w.top = std::max(0, (surface->h - w.height * w.scale) / 2);
  // The whole surface is blacked first so the margins keep no old picture; the frame is then
  // redrawn from the kept copy.
  w.sdl.fillRect(surface, nullptr, w.sdl.mapRgb(surface->format, 0, 0, 0));
  SDL_Rect all{0, 0, surface->w, surface->h};
  w.sdl.updateRects(w.window, &all, 1);
  drawArea(w, RECT{0, 0, w.width, w.height});
}

bool openWindow(const char* title, int width, int height, int scale, std::string* why) {
  Window& w = win();
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A window needs an X11 or Wayland display named in the environment, unless SDL_VIDEODRIVER
  // names a driver; without one, the open fails before the library is loaded.
  if ((!x11 || !*x11) && (!wayland || !*wayland) && !std::getenv("SDL_VIDEODRIVER")) {
    *why = "no display to open a window on (DISPLAY is not set)";
    return false;
  }
  if (!loadSdl(w.sdl, why)) return false;
  // The process keeps its own signal handling; a click that focuses the window is a tap too.
  w.sdl.setHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  w.sdl.setHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  w.sdl.setHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // The window's own surface (shared memory with the display server), not a GL texture: the
  // picture is scaled here already, and no GL driver threads idle beside the device.
  w.sdl.setHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Only the display servers the environment names are tried (probing others prints noise).
  if (!std::getenv("SDL_VIDEODRIVER")) {
    bool hasX11 = x11 && *x11, hasWayland = wayland && *wayland;
    // With both displays named, Wayland is tried before X11.
    w.sdl.setHint(SDL_HINT_VIDEODRIVER, hasWayland && hasX11 ? "wayland,x11" : hasWayland ? "wayland" : "x11");
  }
  // Used only in failure messages: names the X11 display when there is one, otherwise the Wayland
  // one.
  std::string named = x11 && *x11 ? std::string("DISPLAY=") + x11 : std::string("WAYLAND_DISPLAY=") + (wayland ? wayland : "");
  if (w.sdl.init(SDL_INIT_VIDEO) != 0) {
    *why = "no display to open a window on (" + named + " cannot be reached)";
    return false;
  }
  // A video driver that shows nothing (SDL's off-screen one) is no window either.
  const char* video = w.sdl.videoDriver();
  // When SDL chose the driver itself, anything other than x11 or wayland counts as no display; a
  // driver named through SDL_VIDEODRIVER is accepted as it is.
  if (!std::getenv("SDL_VIDEODRIVER") && (!video || (std::strcmp(video, "x11") != 0 && std::strcmp(video, "wayland") != 0))) {
    *why = "no display to open a window on (" + named + " cannot be reached)";
    // The successful init is undone before the failure is reported, and the same happens when
    // window creation fails.
    w.sdl.quit();
    return false;
  }
  // The window starts at the requested scale, centred on the host's screen, and is resizable.
  w.window = w.sdl.createWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width * scale, height * scale,
                                SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!w.window) {
    *why = std::string("the window could not be made (") + w.sdl.getError() + ")";
    w.sdl.quit();
    return false;
  }
  // The window cannot shrink below one window pixel per device pixel.
  w.sdl.setMinimumSize(w.window, width, height);
  w.id = w.sdl.windowId(w.window);
  w.width = width;
  w.height = height;
  // The kept frame is black until the first show; fitWindow below draws it into the new window.
  w.frame.assign(static_cast<size_t>(width) * height, 0);
  {
    std::lock_guard<std::mutex> guard(wakeLock);
    // registerEvents returns (Uint32)-1 when no event numbers are left, in which case wakeReady
    // stays false and wake does nothing.
    if (!wakeEvent) wakeEvent = w.sdl.registerEvents(1);
    wakeReady = wakeEvent != static_cast<Uint32>(-1);
  }
  fitWindow(w);
  return true;
}

void showWindow(const uint32_t* pixels, int width, int height, const RECT& dirty) {
  Window& w = win();
  // Frames shown after a failed open or after close are dropped.
  if (!w.window) return;
  // On a new device size the whole frame is taken, the window is resized at the current scale, and
  // fitWindow recomputes the scale and margins and redraws everything, so dirty is not used.
  if (width != w.width || height != w.height) {
    w.width = width;
    w.height = height;
    // pixels must hold width * height words.
    w.frame.assign(pixels, pixels + static_cast<size_t>(width) * height);
    w.sdl.setMinimumSize(w.window, width, height);
    w.sdl.setWindowSize(w.window, width * w.scale, height * w.scale);
    fitWindow(w);
    return;
  }
  // Only the dirty rows are copied into the kept frame, and only they are redrawn.
  for (int y = dirty.top; y < dirty.bottom; ++y) {
    size_t at = static_cast<size_t>(y) * width + dirty.left;
    std::memcpy(&w.frame[at], pixels + at, static_cast<size_t>(dirty.right - dirty.left) * 4);
  }
  drawArea(w, dirty);
}

// ---- Input ---------------------------------------------------------------------------------

present::Event keyEvent(WORD vk, bool up, bool extended) {
  // A press or release by virtual key alone, with the scan code and time left zero.
  present::Event e{present::Event::Input, INPUT{}};
  e.input.type = INPUT_KEYBOARD;
  e.input.ki.wVk = vk;
  e.input.ki.dwFlags = (up ? KEYEVENTF_KEYUP : 0) | (extended ? KEYEVENTF_EXTENDEDKEY : 0);
  return e;
}

present::Event pointerEvent(DWORD flags, POINT at, int width, int height, DWORD data = 0) {
  present::Event e{present::Event::Input, INPUT{}};
  e.input.type = INPUT_MOUSE;
  // Normalised so that the device's conversion (x * width / 65536) lands on the pixel.
  e.input.mi.dx = static_cast<LONG>((static_cast<int64_t>(at.x) * 65536 + width - 1) / width);
  e.input.mi.dy = static_cast<LONG>((static_cast<int64_t>(at.y) * 65536 + height - 1) / height);
  // Pointer events are absolute here; the wheel clears the flag again after building its event.
  e.input.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE;
  e.input.mi.mouseData = data;
  return e;
}

POINT devicePoint(const Window& w, int x, int y) {
  // Maps window pixels back through the current margins and scale. Integer division truncates
  // toward zero, so points in the left or top margin are set to 0 explicitly, and the result is
  // then clamped to 0..width-1 and 0..height-1.
  POINT p{(x - w.left) / std::max(1, w.scale), (y - w.top) / std::max(1, w.scale)};
  if (x < w.left) p.x = 0;
  if (y < w.top) p.y = 0;
  p.x = std::min<LONG>(std::max<LONG>(p.x, 0), w.width - 1);
  p.y = std::min<LONG>(std::max<LONG>(p.y, 0), w.height - 1);
  return p;
}

// The device's virtual key of a host key: letters by what the host's layout prints, the rest
// by position on a US keyboard (the device's layout). Zero for keys the device lacks.
struct KeyOf {
  WORD vk;
  bool extended;
};

KeyOf virtualKey(const SDL_Keysym& key) {
  // Letters follow the key's symbol in the host's layout, wherever the key sits.
  if (key.sym >= SDLK_a && key.sym <= SDLK_z) return {static_cast<WORD>('A' + (key.sym - SDLK_a)), false};
  SDL_Scancode code = key.scancode;
  // A letter position whose symbol is not a letter in the host's layout falls back to its US
  // letter.
  if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) return {static_cast<WORD>('A' + (code - SDL_SCANCODE_A)), false};
  if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9) return {static_cast<WORD>('1' + (code - SDL_SCANCODE_1)), false};
  if (code == SDL_SCANCODE_0) return {'0', false};
  // F1 to F12 and keypad 1 to 9 are consecutive in both code sets, so one offset maps each range;
  // keypad 0 is in the table.
  if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12) return {static_cast<WORD>(VK_F1 + (code - SDL_SCANCODE_F1)), false};
  if (code >= SDL_SCANCODE_KP_1 && code <= SDL_SCANCODE_KP_9)
    return {static_cast<WORD>(VK_NUMPAD0 + 1 + (code - SDL_SCANCODE_KP_1)), false};
  // The extended flag is set for right Ctrl and Alt, the arrow and navigation keys, keypad Enter
  // and keypad divide.
  static const struct {
    SDL_Scancode code;
    WORD vk;
    bool extended;
  } table[] = {
      {SDL_SCANCODE_RETURN, VK_RETURN, false},     {SDL_SCANCODE_KP_ENTER, VK_RETURN, true},
      {SDL_SCANCODE_ESCAPE, VK_ESCAPE, false},     {SDL_SCANCODE_BACKSPACE, VK_BACK, false},
      {SDL_SCANCODE_TAB, VK_TAB, false},           {SDL_SCANCODE_SPACE, VK_SPACE, false},
      {SDL_SCANCODE_LEFT, VK_LEFT, true},          {SDL_SCANCODE_RIGHT, VK_RIGHT, true},
      {SDL_SCANCODE_UP, VK_UP, true},              {SDL_SCANCODE_DOWN, VK_DOWN, true},
      {SDL_SCANCODE_HOME, VK_HOME, true},          {SDL_SCANCODE_END, VK_END, true},
      {SDL_SCANCODE_PAGEUP, VK_PRIOR, true},       {SDL_SCANCODE_PAGEDOWN, VK_NEXT, true},
      {SDL_SCANCODE_INSERT, VK_INSERT, true},      {SDL_SCANCODE_DELETE, VK_DELETE, true},
      {SDL_SCANCODE_LSHIFT, VK_LSHIFT, false},     {SDL_SCANCODE_RSHIFT, VK_RSHIFT, false},
      {SDL_SCANCODE_LCTRL, VK_LCONTROL, false},    {SDL_SCANCODE_RCTRL, VK_RCONTROL, true},
      {SDL_SCANCODE_LALT, VK_LMENU, false},        {SDL_SCANCODE_RALT, VK_RMENU, true},
      {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL, false},  {SDL_SCANCODE_MINUS, VK_OEM_MINUS, false},
      {SDL_SCANCODE_EQUALS, VK_OEM_PLUS, false},   {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4, false},
      {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6, false}, {SDL_SCANCODE_BACKSLASH, VK_OEM_5, false},
      {SDL_SCANCODE_SEMICOLON, VK_OEM_1, false},   {SDL_SCANCODE_APOSTROPHE, VK_OEM_7, false},
      {SDL_SCANCODE_GRAVE, VK_OEM_3, false},       {SDL_SCANCODE_COMMA, VK_OEM_COMMA, false},
      {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD, false}, {SDL_SCANCODE_SLASH, VK_OEM_2, false},
      {SDL_SCANCODE_KP_0, VK_NUMPAD0, false},      {SDL_SCANCODE_KP_PERIOD, VK_DECIMAL, false},
      {SDL_SCANCODE_KP_PLUS, VK_ADD, false},       {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT, false},
      {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY, false}, {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE, true},
  };
  for (const auto& entry : table) {
    if (entry.code == code) return {entry.vk, entry.extended};
  }
  // Zero makes translate drop the key.
  return {0, false};
}

// Text the device's keys cannot make (characters outside ASCII) comes as Unicode input.
void unicodeText(const char* utf8, std::vector<present::Event>* events) {
  const auto* s = reinterpret_cast<const unsigned char*>(utf8);
  while (*s) {
    uint32_t c;
    int extra;
    // The lead byte gives the number of continuation bytes that follow, each adding six bits to
    // the value.
    if (*s < 0x80) {
      c = *s;
      extra = 0;
    } else if ((*s & 0xE0) == 0xC0) {
      c = *s & 0x1F;
      extra = 1;
    } else if ((*s & 0xF0) == 0xE0) {
      c = *s & 0x0F;
      extra = 2;
    } else {
      c = *s & 0x07;
      extra = 3;
    }
    ++s;
    // Stops at any byte that is not a continuation, the terminating zero included, so a cut-short
    // sequence yields a smaller value instead of reading past the end.
    for (int i = 0; i < extra && (*s & 0xC0) == 0x80; ++i, ++s) c = (c << 6) | (*s & 0x3F);
    if (c < 0x80) continue;  // typed through its key
    char16_t units[2];
    int count = 1;
    // Values above 16 bits become a surrogate pair. For example, U+1F600 - 0x10000 = 0xF600,
    // giving high 0xD800 + 0x3D = 0xD83D and low 0xDC00 + 0x200 = 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      units[0] = static_cast<char16_t>(0xD800 + (c >> 10));
      units[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
      count = 2;
    } else {
      units[0] = static_cast<char16_t>(c);
    }
    // Each unit is sent as a press and a release flagged KEYEVENTF_UNICODE, with the unit in wScan
    // and no virtual key.
    for (int i = 0; i < count; ++i) {
      for (bool up : {false, true}) {
        present::Event e = keyEvent(0, up, false);
        e.input.ki.wScan = units[i];
        e.input.ki.dwFlags |= KEYEVENTF_UNICODE;
        events->push_back(e);
      }
    }
  }
}

void translate(Window& w, const SDL_Event& event, std::vector<present::Event>* events) {
  switch (event.type) {
    case SDL_MOUSEMOTION: {
      // Here and in every case below, events for any other window are ignored.
      if (event.motion.windowID != w.id) return;
      POINT at = devicePoint(w, event.motion.x, event.motion.y);
      // Motion within the same device pixel reports nothing, so at scale 3 many host moves send no
      // event.
      if (at.x == w.pointer.x && at.y == w.pointer.y) return;
      w.pointer = at;
      events->push_back(pointerEvent(MOUSEEVENTF_MOVE, at, w.width, w.height));
      return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      // Only the left button acts as the stylus.
      if (event.button.windowID != w.id || event.button.button != SDL_BUTTON_LEFT) return;
      bool down = event.type == SDL_MOUSEBUTTONDOWN;
      // A down while already down, or an up after the stylus was already lifted (for example by
      // focus loss), is dropped.
      if (down == w.stylusDown) return;
      w.stylusDown = down;
      // The stylus lands where the pointer is; a move only when the button event says it moved.
      POINT at = devicePoint(w, event.button.x, event.button.y);
      DWORD flags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
      if (at.x != w.pointer.x || at.y != w.pointer.y) flags |= MOUSEEVENTF_MOVE;
      w.pointer = at;
      events->push_back(pointerEvent(flags, at, w.width, w.height));
      return;
    }
    case SDL_MOUSEWHEEL: {
      if (event.wheel.windowID != w.id || event.wheel.y == 0) return;
      // A flipped wheel reports y inverted, and negating it restores the direction; each step
      // becomes one WHEEL_DELTA in mouseData.
      int steps = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
      events->push_back(pointerEvent(MOUSEEVENTF_WHEEL, w.pointer.x < 0 ? POINT{0, 0} : w.pointer, w.width, w.height,
                                     static_cast<DWORD>(steps * WHEEL_DELTA)));
      // The wheel carries no position: the absolute flag is cleared and dx and dy are zeroed, so
      // the device's pointer stays where it is.
      events->back().input.mi.dwFlags &= ~MOUSEEVENTF_ABSOLUTE;
      events->back().input.mi.dx = events->back().input.mi.dy = 0;
      return;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      if (event.key.windowID != w.id) return;
      // Keys the device lacks map to 0 and send nothing.
      KeyOf key = virtualKey(event.key.keysym);
      if (key.vk) events->push_back(keyEvent(key.vk, event.type == SDL_KEYUP, key.extended));
      return;
    }
    case SDL_TEXTINPUT:
      if (event.text.windowID == w.id) unicodeText(event.text.text, events);
      return;
    case SDL_WINDOWEVENT:
      if (event.window.windowID != w.id) return;
      // Close is only reported; the presenter posts close messages to the device's windows, and
      // the host window stays open.
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
        events->push_back(present::Event{present::Event::Close, INPUT{}});
      } else if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        fitWindow(w);
      } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
        // An expose is redrawn whole from the kept frame, without asking the presenter for a new
        // one.
        drawArea(w, RECT{0, 0, w.width, w.height});
      } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST && w.stylusDown) {
        // The button came up outside the host's view of the window: lift the stylus.
        w.stylusDown = false;
        events->push_back(pointerEvent(MOUSEEVENTF_LEFTUP, w.pointer, w.width, w.height));
      }
      return;
  }
}

void waitWindow(int timeoutMs, std::vector<present::Event>* events) {
  Window& w = win();
  if (!w.window) return;
  SDL_Event event;
  // The first event is awaited, blocking or up to the timeout; after that, every event already
  // queued is drained without waiting. The wake event matches no case in translate, so it only
  // ends the wait.
  int got = timeoutMs < 0 ? w.sdl.waitEvent(&event) : w.sdl.waitEventTimeout(&event, timeoutMs);
  while (got) {
    translate(w, event, events);
    got = w.sdl.pollEvent(&event);
  }
}

void wakeWindow() {
  std::lock_guard<std::mutex> guard(wakeLock);
  // Before open or after close, a wake does nothing, so no event is pushed into a library that is
  // not initialised.
  if (!wakeReady) return;
  SDL_Event event{};
  event.type = wakeEvent;
  // Pushing this event is what ends waitWindow's wait.
  win().sdl.pushEvent(&event);
}

void closeWindow() {
  Window& w = win();
  {
    std::lock_guard<std::mutex> guard(wakeLock);
    // Cleared first, under the lock, so no wake can push an event while the library shuts down.
    wakeReady = false;
  }
  if (!w.window) return;
  w.sdl.destroyWindow(w.window);
  w.window = nullptr;
  // Shuts down the video subsystem; the library itself stays loaded for a later open.
  w.sdl.quit();
}

void deviceCursorWindow(bool drawn) {
  Window& w = win();
  // Hides the host's cursor over the window while the device draws its own cursor into the frames.
  if (w.window) w.sdl.showCursor(drawn ? SDL_DISABLE : SDL_ENABLE);
}

// Entries are in the order Driver declares them: name, open, show, wait, wake, close,
// deviceCursor.
const present::Driver driver = {"window",   openWindow,  showWindow, waitWindow,
                                wakeWindow, closeWindow, deviceCursorWindow};

}  // namespace

namespace present {

const Driver& windowDriver() { return driver; }

}  // namespace present

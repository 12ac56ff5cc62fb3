// The screen of the simulated device: its framebuffer at the configured size, depth and
// density, the shell's desktop and task bar under the windows, the work area, the device
// capabilities, and screenshots of the screen or of a device context as PNG files.
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "gdi/gdi.h"
#include "gwes.h"
#include "vork/core_internal.h"
#include "vork/window_control.h"

using namespace vork;
using namespace gdi;

namespace {
// Keeps the simulated screen as a 32-bit pixel vector whose size, depth and dpi come from
// VORK_SCREEN (read once) or VorkControl_SetScreen. The pixel vector is built lazily by
// ensureScreen and painted with the desktop and task bar. VorkControl_SetScreen clears it, so the
// next access rebuilds it at the new size. surfaceOf exposes the vector to drawing code as a
// Surface, and the work area it shows is either a custom rectangle or the screen minus a task bar
// at the top. Screenshots copy pixels while holding gdiLock, then write the PNG after releasing
// it.
std::recursive_mutex gdiLock;  // GDI state; never held while taking the wait lock
// These defaults apply until VORK_SCREEN or VorkControl_SetScreen changes them.
std::atomic<int> width{240}, height{320}, bits{16}, dpi{96};
std::atomic<bool> workAreaSet{false};
RECT customWorkArea{};
// The pixels are stored row by row, width * height words.
std::vector<uint32_t> pixels;  // 0x00RRGGBB, as stored at the screen's depth

// On a 16-bit screen each channel is cut to 5-6-5 bits, and its high bits are copied into the low
// ones so full intensity stays 0xFF. 0xFF8040 becomes 0xFF8242: r 31 gives 255, g 32 gives 130, b
// 8 gives 66.
uint32_t quantize(uint32_t rgb) {
  if (bits != 16) return rgb & 0xFFFFFF;
  uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  r >>= 3;
  g >>= 2;
  b >>= 3;
  return ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
}

// The shell's desktop and task bar over an area of the screen.
void drawDesktop(const RECT& area) {
  uint32_t desktop = quantize(rgbOf(GetSysColor(COLOR_BACKGROUND)));
  uint32_t bar = quantize(rgbOf(GetSysColor(COLOR_ACTIVECAPTION)));
  RECT work = gwes::workArea();
  RECT screen{0, 0, width, height}, r;
  // The area is clipped to the screen, and nothing is drawn when they don't overlap.
  if (!IntersectRect(&r, &area, &screen)) return;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      POINT p{x, y};
      // Pixels inside the work area get the desktop colour, and the rest get the task bar colour.
      pixels[static_cast<size_t>(y) * width + x] = PtInRect(&work, p) ? desktop : bar;
    }
  }
}

// A size mismatch marks first use or a cleared vector after VorkControl_SetScreen. The other
// callers in this file hold gdiLock before calling it.
void ensureScreen() {
  size_t n = static_cast<size_t>(width) * height;
  if (pixels.size() == n) return;
  pixels.assign(n, 0);
  drawDesktop(RECT{0, 0, width, height});
}

void readEnvironmentScreen() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (const char* setting = std::getenv("VORK_SCREEN")) {
      int w, h, b = 16, d = 96;
      // At least width and height must parse. Depth and dpi default to 16 and 96, so "480x640"
      // gives 480, 640, 16, 96. Out-of-range values are refused by VorkControl_SetScreen.
      if (std::sscanf(setting, "%dx%dx%d@%d", &w, &h, &b, &d) >= 2) VorkControl_SetScreen(w, h, b, d);
    }
  });
}

}  // namespace
std::recursive_mutex& gdi::lock() { return gdiLock; }

void gdi::readScreenSetting() { readEnvironmentScreen(); }
int gdi::dpiSetting() { return dpi; }
// The screen as a surface: 32-bit words 0x00RRGGBB, rounded to 5-6-5 on a 16-bit screen.
Surface* gdi::surfaceOf(DeviceContext* dc) {
  // A memory DC draws into its selected bitmap, or into nothing when none is selected. Every
  // screen DC shares one static Surface, refreshed on each call so it follows the current size and
  // pixel vector.
  if (dc->memory) return dc->bitmap ? &dc->bitmap->surface : nullptr;
  static Surface screen;
  ensureScreen();
  screen.width = width;
  screen.height = height;
  screen.bpp = 32;
  screen.stride = width * 4;
  screen.bits = reinterpret_cast<uint8_t*>(pixels.data());
  screen.bottomUp = false;
  screen.mono = false;
  screen.screen16 = bits == 16;
  return &screen;
}
namespace gwes {

// Each getter reads VORK_SCREEN first, so the first query already sees the configured size.
int screenWidth() {
  readEnvironmentScreen();
  return width;
}
int screenHeight() {
  readEnvironmentScreen();
  return height;
}
int screenDpi() {
  readEnvironmentScreen();
  return dpi;
}

void paintDesktop(const RECT& area) {
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  ensureScreen();
  drawDesktop(area);
}

// A custom work area wins. Otherwise the top bar is 26 pixels at 96 dpi, scaled by dpi (52 at 192
// dpi), and limited to the screen height.
RECT workArea() {
  readEnvironmentScreen();
  if (workAreaSet) {
    std::lock_guard<std::recursive_mutex> guard(gdiLock);
    return customWorkArea;
  }
  int bar = 26 * dpi / 96;
  return RECT{0, std::min<int>(bar, height), width, height};
}

}  // namespace gwes

// Only SPI_GETWORKAREA with a non-null buffer is accepted, and the buffer receives a RECT.
static BOOL workAreaParameter(UINT action, UINT, LPVOID data, UINT) {
  if (action != SPI_GETWORKAREA || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECT work = gwes::workArea();
  std::memcpy(data, &work, sizeof work);
  return TRUE;
}

static std::atomic<unsigned> wheelLines{3};

static BOOL wheelParameter(UINT action, UINT, LPVOID data, UINT) {
  if (action != SPI_GETWHEELSCROLLLINES || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  UINT lines = wheelLines;
  std::memcpy(data, &lines, sizeof lines);
  return TRUE;
}

// Runs during static initialisation, so both handlers are registered before any lookup made after
// this file's statics are set up.
static const bool parametersRegistered = [] {
  registerSystemParameter(SPI_GETWORKAREA, workAreaParameter);
  registerSystemParameter(SPI_GETWHEELSCROLLLINES, wheelParameter);
  return true;
}();

extern "C" void VorkControl_SetWheelScrollLines(unsigned lines) { wheelLines = lines; }

// ---- Control interface ---------------------------------------------------------------------------

extern "C" int VorkControl_SetScreen(int w, int h, int b, int d) {
  // Width and height must be 1 to 4096, depth 16, 24 or 32, and dpi 1 to 1000. Other values return
  // 0 and leave the settings as they were.
  if (w <= 0 || h <= 0 || w > 4096 || h > 4096 || (b != 16 && b != 32 && b != 24) || d <= 0 || d > 1000) return 0;
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  width = w;
  height = h;
  bits = b;
  dpi = d;
  // Clearing the vector makes the next ensureScreen allocate it at the new size and repaint the
  // desktop.
  pixels.clear();
  return 1;
}

extern "C" void VorkControl_SetWorkArea(int left, int top, int right, int bottom) {
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  customWorkArea = RECT{left, top, right, bottom};
  workAreaSet = true;
}

extern "C" int32_t VorkControl_ScreenPixel(int x, int y) {
  readEnvironmentScreen();
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  // Out-of-range points give -1, which no 0x00RRGGBB value can equal.
  if (x < 0 || y < 0 || x >= width || y >= height) return -1;
  ensureScreen();
  return static_cast<int32_t>(pixels[static_cast<size_t>(y) * width + x]);
}

static bool writePng(FILE* out, int w, int h, const uint8_t* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng jumps back here on error, and both structures are destroyed before returning false.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows are packed 3 bytes per pixel with no padding, matching the 8-bit RGB header.
  for (int y = 0; y < h; ++y) png_write_row(png, const_cast<uint8_t*>(rows + static_cast<size_t>(y) * w * 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

extern "C" int VorkControl_SaveScreenPng(const char* path) {
  readEnvironmentScreen();
  std::vector<uint8_t> rows;
  int w, h;
  {
    std::lock_guard<std::recursive_mutex> guard(gdiLock);
    ensureScreen();
    w = width;
    h = height;
    rows.resize(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
      rows[i * 3] = (pixels[i] >> 16) & 0xFF;
      rows[i * 3 + 1] = (pixels[i] >> 8) & 0xFF;
      rows[i * 3 + 2] = pixels[i] & 0xFF;
    }
  }
  // The cursor is drawn on the copy after the lock is released, so the screen's pixels never
  // include it.
  gwes::drawCursor(rows.data(), w, h);
  FILE* out = path ? std::fopen(path, "wb") : nullptr;
  if (!out) return 0;
  bool written = writePng(out, w, h, rows.data());
  // Succeeds only if both the writing and the closing succeed.
  return std::fclose(out) == 0 && written ? 1 : 0;
}
extern "C" int VorkControl_SaveDcPng(HDC handle, const char* path) {
  std::vector<uint8_t> rows;
  int w, h;
  {
    std::lock_guard<std::recursive_mutex> guard(gdiLock);
    DeviceContext* dc = contextOf(handle);
    Surface* surface = dc ? surfaceOf(dc) : nullptr;
    if (!surface) return 0;
    w = surface->width;
    h = surface->height;
    rows.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Each pixel goes through getRgb, so the copy doesn't depend on the surface's pixel
        // layout.
        uint32_t rgb = getRgb(*surface, x, y);
        uint8_t* p = &rows[(static_cast<size_t>(y) * w + x) * 3];
        p[0] = (rgb >> 16) & 0xFF;
        p[1] = (rgb >> 8) & 0xFF;
        p[2] = rgb & 0xFF;
      }
    }
  }
  FILE* out = path ? std::fopen(path, "wb") : nullptr;
  if (!out) return 0;
  bool written = writePng(out, w, h, rows.data());
  return std::fclose(out) == 0 && written ? 1 : 0;
}
int GetDeviceCaps(HDC handle, int index) {
  readEnvironmentScreen();
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  if (!contextOf(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (index) {
    case HORZRES: return width;
    case VERTRES: return height;
    // The size is in millimetres, width * 25.4 / dpi truncated: 240 pixels at 96 dpi give 63.
    case HORZSIZE: return width * 254 / (dpi * 10);
    case VERTSIZE: return height * 254 / (dpi * 10);
    case BITSPIXEL: return bits;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case LOGPIXELSX:
    case LOGPIXELSY: return dpi;
  }
  // Unknown indexes give 0. Every valid DC reports the screen's values.
  return 0;
}
UINT GetSystemPaletteEntries(HDC, UINT, UINT, LPPALETTEENTRY) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return 0;
}

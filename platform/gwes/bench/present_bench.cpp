// The device's window: showing a whole 240 x 320 frame at scale 2 beside a plain copy of the
// same bytes, the time from a FillRect on the screen until the display server holds the new
// pixels, and the processor time an idle application with its window open costs.
// Needs a display server: scripts/with-xvfb.sh build/bench/gwes_present_bench
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "present/present.h"
#include "vork/window_control.h"
#include "winuser.h"

namespace {

// Measures how the device's window presents frames against a plain memory copy of the same 240 x
// 320 pattern, how long a screen FillRect takes to reach the display server, and the processor
// share of an idle second. LiveWindow starts the presenter and polls the display server for the
// top-level window whose name starts with "Handheld"; the fill benchmark reads single pixels back
// from that window through XGetImage until the new colour shows. The LiveWindow destructor stops
// the presenter and closes the display connection, so it must outlive every use of its fields.
const int width = 240, height = 320;

std::vector<uint32_t> pattern() {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  // The product wraps modulo 2^32 and is cut to 24 bits, so neighbouring pixels differ: i = 1
  // gives 0x3779B1.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
  return pixels;
}

void BM_CopyFrameBytes(benchmark::State& state) {
  std::vector<uint32_t> from = pattern(), to(from.size());
  for (auto _ : state) {
    // 76800 pixels of 4 bytes: 307200 bytes per iteration.
    std::memcpy(to.data(), from.data(), from.size() * 4);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * height * 4);
}
BENCHMARK(BM_CopyFrameBytes);

void BM_ShowWholeFrameAtScale2(benchmark::State& state) {
  const present::Driver& driver = present::windowDriver();
  std::string why;
  // On failure the driver's reason becomes the skip message and nothing is timed.
  if (!driver.open("bench", width, height, 2, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  std::vector<uint32_t> pixels = pattern();
  RECT all{0, 0, width, height};
  for (auto _ : state) {
    // Flipping one pixel makes every shown frame differ from the one before.
    pixels[0] ^= 0xFF;
    driver.show(pixels.data(), width, height, all);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * height * 4);
  driver.close();
}
BENCHMARK(BM_ShowWholeFrameAtScale2);

// The device's window among the display server's top-level windows.
Window findDeviceWindow(Display* x) {
  Window root = DefaultRootWindow(x), parent, *children = nullptr, found = 0;
  unsigned count = 0;
  if (!XQueryTree(x, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(x, children[i], &name) && name) {
      // The first matching name ends the loop; the name is freed whether or not it matched.
      if (std::strncmp(name, "Handheld", 8) == 0) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

uint32_t windowPixel(Display* x, Window w, int px, int py) {
  XImage* image = XGetImage(x, w, px, py, 1, 1, AllPlanes, ZPixmap);
  // An all-ones answer never equals a 24-bit colour, so a failed read keeps the caller polling.
  if (!image) return 0xFFFFFFFF;
  uint32_t value = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
  XDestroyImage(image);
  return value;
}

struct LiveWindow {
  Display* x = nullptr;
  Window window = 0;
  bool open(benchmark::State& state) {
    // At 32 bits per pixel the fill colours are stored unreduced, which the exact compare in the
    // fill benchmark relies on.
    VorkControl_SetScreen(width, height, 32, 96);
    present::startWith(present::windowDriver());
    x = XOpenDisplay(nullptr);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls every 20 ms for at most 5 seconds; a failed XOpenDisplay skips the loop and the window
    // stays 0.
    while (x && !window && std::chrono::steady_clock::now() < until) {
      window = findDeviceWindow(x);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!window || !present::running()) {
      state.SkipWithError("the device's window did not appear");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return true;
  }
  // Runs for every LiveWindow, including the headless one whose open was never called.
  ~LiveWindow() {
    present::stop();
    if (x) XCloseDisplay(x);
  }
};

void BM_FillRectUntilShownInTheWindow(benchmark::State& state) {
  LiveWindow live;
  if (!live.open(state)) return;
  HDC screen = GetDC(nullptr);
  int n = 0;
  for (auto _ : state) {
    // Alternating two colours makes each fill change the watched pixel.
    uint32_t rgb = (n++ & 1) ? 0x20A040 : 0xC03060;
    // The value is 0xRRGGBB while RGB puts red in the low byte, so the channels are split out
    // first.
    HBRUSH brush = CreateSolidBrush(RGB(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF));
    RECT r{100, 150, 140, 190};
    auto start = std::chrono::steady_clock::now();
    FillRect(screen, &r, brush);
    // The pixel at (120, 170), the middle of the filled square, lies at (240, 340) in the window
    // at scale 2; the loop spins without sleeping.
    while (windowPixel(live.x, live.window, 2 * 120, 2 * 170) != rgb) {
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(2)) {
        state.SkipWithError("the window never showed the fill");
        break;
      }
    }
    // The time counts from the FillRect call to the pixel's arrival, and still counts up to the
    // timeout when the fill never showed.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    DeleteObject(brush);
    // Let the frame pacing settle, as a person's drawing would be spaced.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ReleaseDC(nullptr, screen);
}
BENCHMARK(BM_FillRectUntilShownInTheWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // User and system time together, the microseconds summed before converting.
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// An idle second of an application: headless as the baseline, then with its window open.
void idleSecond(benchmark::State& state, bool window) {
  LiveWindow live;
  if (window && !live.open(state)) return;
  double busy = 0, wall = 0;
  for (auto _ : state) {
    double before = processorSeconds();
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    busy += processorSeconds() - before;
  }
  // Processor time over wall time: 0.02 s busy in 2 s of sleeping reports 1 percent.
  state.counters["core_percent"] = 100.0 * busy / wall;
}

void BM_IdleHeadless(benchmark::State& state) { idleSecond(state, false); }
void BM_IdleWithWindowOpen(benchmark::State& state) { idleSecond(state, true); }
BENCHMARK(BM_IdleHeadless)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleWithWindowOpen)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Which back end shows the screen, read once from the environment: VORK_DISPLAY=window shows
// it in a window of the host, anything else (or nothing) keeps the device headless.
// VORK_SCALE=<n> (1 to 16) sets the window's starting scale.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "present/present.h"

namespace present {

const Driver& chosenDriver() {
  static const Driver& chosen = []() -> const Driver& {
    const char* setting = std::getenv("VORK_DISPLAY");
    if (!setting || !*setting || std::strcmp(setting, "none") == 0) return noneDriver();
    if (std::strcmp(setting, "window") == 0) return windowDriver();
    std::fprintf(stderr, "vork: VORK_DISPLAY=%s is neither \"none\" nor \"window\"; the device runs without a window\n",
                 setting);
    return noneDriver();
  }();
  return chosen;
}

int startScale(int screenWidth) {
  static const int setting = [] {
    const char* text = std::getenv("VORK_SCALE");
    if (!text || !*text) return 0;
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (*end || n < 1 || n > 16) {
      std::fprintf(stderr, "vork: VORK_SCALE=%s is not a whole number from 1 to 16; using the default\n", text);
      return 0;
    }
    return static_cast<int>(n);
  }();
  if (setting) return setting;
  return screenWidth <= 320 ? 2 : 1;
}

}  // namespace present

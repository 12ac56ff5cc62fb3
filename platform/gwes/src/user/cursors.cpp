// The pointer's cursor in screenshots: the current cursor is drawn over the framebuffer at
// the pointer position whenever the screen is saved, as a user would see it.
#include <cstring>

#include "user/user.h"
#include "vork/window_control.h"

using namespace vork;
using namespace gwes;

namespace {

// 'B' black, 'W' white, anything else transparent.
struct Shape {
  // The point within the shape that lies on the pointer position.
  int hotX, hotY;
  // Rows may differ in length, and the list ends at the first null.
  const char* rows[20];
};

const Shape arrow = {0, 0, {
    "B",            "BB",           "BWB",          "BWWB",         "BWWWB",
    "BWWWWB",       "BWWWWWB",      "BWWWWWWB",     "BWWWWWWWB",    "BWWWWWWWWB",
    "BWWWWWWWWWB",  "BWWWWWWBBBB",  "BWWWBWWB",     "BWWBBWWB",     "BWB..BWWB",
    "BB...BWWB",    "B.....BWWB",   "......BWWB",   ".......BB",    nullptr}};

const Shape hourglass = {5, 7, {
    "BBBBBBBBBBB", "BWWWWWWWWWB", ".BWWWWWWWB.", ".BWBWBWBWB.", "..BWBWBWB..",
    "...BWBWB...", "....BWB....", ".....B.....", "....BWB....", "...BWWWB...",
    "..BWWBWWB..", ".BWWBWBWWB.", ".BWBWBWBWB.", "BWWWWWWWWWB", "BBBBBBBBBBB", nullptr}};

const Shape cross = {5, 5, {
    ".....B.....", ".....B.....", ".....B.....", ".....B.....", ".....B.....",
    "BBBBBBBBBBB", ".....B.....", ".....B.....", ".....B.....", ".....B.....", ".....B.....", nullptr}};

const Shape ibeam = {3, 7, {
    "BBB.BBB", "...B...", "...B...", "...B...", "...B...", "...B...", "...B...", "...B...",
    "...B...", "...B...", "...B...", "...B...", "...B...", "...B...", "BBB.BBB", nullptr}};

// Any cursor not matched below draws as the arrow.
const Shape* shapeOf(HCURSOR cursor) {
  switch (reinterpret_cast<uintptr_t>(cursor)) {
    case 32514: return &hourglass;  // IDC_WAIT
    case 32515: return &cross;      // IDC_CROSS
    case 32513: return &ibeam;      // IDC_IBEAM
  }
  return &arrow;
}

}  // namespace

namespace gwes {

// The colour the cursor shows at a screen pixel, or -1 where it is transparent.
int32_t cursorPixel(int x, int y) {
  HCURSOR cursor;
  POINT at;
  {
    auto lock = waitLock();
    cursor = state().currentCursor;
    at = state().cursor;
  }
  if (!cursor) return -1;
  const Shape* shape = shapeOf(cursor);
  // The shape's top-left lies at the pointer minus the hotspot. With the pointer at (100,100) and
  // the hourglass (hotspot 5,7), screen pixel (95,93) is row 0, column 0, which is 'B', so black.
  int row = y - (at.y - shape->hotY), column = x - (at.x - shape->hotX);
  if (row < 0 || column < 0 || row >= 20 || !shape->rows[row]) return -1;
  for (int r = 0; r <= row; ++r) {
    if (!shape->rows[r]) return -1;
  }
  // Pixels right of a row's last character are transparent.
  if (column >= static_cast<int>(std::strlen(shape->rows[row]))) return -1;
  char c = shape->rows[row][column];
  // Colours are packed as 0xRRGGBB.
  return c == 'B' ? 0x000000 : c == 'W' ? 0xFFFFFF : -1;
}

void drawCursor(uint8_t* rgb, int width, int height) {
  POINT at;
  {
    auto lock = waitLock();
    if (!state().currentCursor) return;
    at = state().cursor;
  }
  // A 40 by 40 square around the pointer is scanned, which covers every shape here, since each
  // extends at most 18 rows and 10 columns from its hotspot.
  for (int y = at.y - 20; y < at.y + 20; ++y) {
    for (int x = at.x - 20; x < at.x + 20; ++x) {
      if (x < 0 || y < 0 || x >= width || y >= height) continue;
      int32_t colour = cursorPixel(x, y);
      if (colour < 0) continue;
      // The buffer holds three bytes per pixel, red first, with rows of exactly width pixels.
      uint8_t* p = rgb + (static_cast<size_t>(y) * width + x) * 3;
      p[0] = static_cast<uint8_t>(colour >> 16);
      p[1] = static_cast<uint8_t>(colour >> 8);
      p[2] = static_cast<uint8_t>(colour);
    }
  }
}

}  // namespace gwes

// Answers a screenshot pixel query with the cursor's colour where it is opaque, or else the
// screen's own pixel.
extern "C" int32_t VorkControl_ScreenshotPixel(int x, int y) {
  int32_t colour = cursorPixel(x, y);
  return colour >= 0 ? colour : VorkControl_ScreenPixel(x, y);
}

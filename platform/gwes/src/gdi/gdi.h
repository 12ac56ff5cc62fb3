// Shared records of the GDI: objects, device contexts and the surfaces they draw on. Guarded
// by gdi::lock(); regions are pixman's.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include <pixman.h>

#include "winuser.h"

namespace gdi {

std::recursive_mutex& lock();

// The screen as set so far (screen.cpp): reading the VORK_SCREEN setting once, and the dots
// per inch without reading it.
void readScreenSetting();
int dpiSetting();

// A set of pixels as pixman's banded rectangles; iterating gives its rectangles.
class Region {
 public:
  Region();
  explicit Region(const RECT& rect);
  Region(const Region& other);
  Region& operator=(const Region& other);
  ~Region();
  void set(const RECT& rect);  // an empty rectangle gives the empty region
  void clear();
  void translate(int dx, int dy);
  bool empty() const;
  size_t size() const;  // number of rectangles
  const RECT* begin() const;
  const RECT* end() const;
  pixman_region32_t* raw() { return &region_; }
  const pixman_region32_t* raw() const { return &region_; }

 private:
  pixman_region32_t region_;
};
bool regionContains(const Region& region, POINT p);
void regionIntersect(Region& region, const RECT& with);
void regionSubtract(Region& region, const RECT& hole);
Region regionIntersection(const Region& a, const Region& b);
RECT regionBox(const Region& region);

// Pixels a device context draws on: the screen or a bitmap.
struct Surface {
  int width;
  int height;
  int bpp;       // 1, 4, 8, 16, 24, 32
  int stride;    // bytes from one row to the next as stored
  uint8_t* bits; // the first row as stored
  bool bottomUp; // rows stored bottom to top
  bool mono;     // a monochrome bitmap: 0 black, 1 white, coloured by the DCs when blitted
  bool screen16; // the screen at 16 bits: colours are rounded to 5-6-5
  std::vector<RGBQUAD> table;  // colour table of 1-, 4- and 8-bit bitmaps
};

uint8_t* rowOf(const Surface& s, int y);
// 0x00RRGGBB of a pixel, and writing one (indexed surfaces take the nearest table entry).
uint32_t getRgb(const Surface& s, int x, int y);
void putRgb(Surface& s, int x, int y, uint32_t rgb);
uint32_t storedRgb(const Surface& s, uint32_t rgb);  // what putRgb would store, read back

struct FontData;

struct GdiObject {
  DWORD type;
  bool stock;
  int selected;  // number of device contexts it is selected into
  COLORREF colour;
  int penStyle;
  int penWidth;
  FontData* font;
  // bitmaps
  Surface surface;
  std::vector<uint8_t> storage;
  bool dib;
  BITMAPINFOHEADER header;
  // regions
  Region rects;
};

struct DeviceContext {
  HWND window;
  bool memory;
  POINT origin;  // surface position of the DC's (0, 0)
  Region clip;   // what may be drawn, surface coordinates: the visible area and the clip region
  Region visible;  // the visible area alone
  bool hasClipRegion;
  Region clipRegion;  // DC coordinates
  GdiObject* font;
  GdiObject* brush;
  GdiObject* pen;
  GdiObject* bitmap;  // memory DCs
  COLORREF text;
  COLORREF background;
  int backgroundMode;
  int rop2;
  int polyFillMode;
  POINT position;
};

GdiObject* objectOf(HGDIOBJ handle, DWORD type = 0);
DeviceContext* contextOf(HDC handle);
GdiObject* newObject(DWORD type, bool stock = false);
GdiObject* stockObject(int index);
GdiObject* defaultBitmap();
// The surface a DC draws on (the screen is made on first use); null for none.
Surface* surfaceOf(DeviceContext* dc);
void recomputeClip(DeviceContext* dc);
// A device context on the screen at `origin` drawing within `clip` (surface coordinates), or
// a memory one; deleting it releases what is selected into it.
HDC newContext(HWND window, bool memory, POINT origin, const Region& clip);
BOOL deleteContext(HDC handle);

uint32_t rgbOf(COLORREF c);
COLORREF colourOf(uint32_t rgb);

// Drawing in DC coordinates through the clip.
void putPixel(DeviceContext* dc, int x, int y, uint32_t rgb);
void blendPixel(DeviceContext* dc, int x, int y, uint32_t rgb, unsigned alpha);
void fillArea(DeviceContext* dc, RECT r, uint32_t rgb);
// A pen pixel with the DC's mix mode.
void mixPixel(DeviceContext* dc, int x, int y, uint32_t pen);
void mixSpan(DeviceContext* dc, int y, int x0, int x1, uint32_t colour);  // [x0, x1)

}  // namespace gdi

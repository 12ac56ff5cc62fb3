// The raster engine: pixels of the screen and of bitmaps (1, 4, 8, 16, 24 and 32 bits per
// pixel), DIB sections, device-dependent and compatible bitmaps, colour tables, pixels, fills
// and block transfers with ternary raster operations.
//
// Colour rules of block transfers:
// - from a monochrome bitmap into a coloured one: 0 bits take the target DC's text colour,
//   1 bits its background colour;
// - from a coloured surface into a monochrome bitmap: pixels of the source DC's background
//   colour become 1 (white), all others 0;
// - otherwise colours are carried as RGB; indexed targets take the nearest table entry.
// Raster operations work on the 24-bit RGB values bit by bit.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "gdi/gdi.h"

using namespace gdi;

namespace {

// An index past the end of the table reads as black.
uint32_t tableRgb(const Surface& s, unsigned index) {
  if (index >= s.table.size()) return 0;
  const RGBQUAD& q = s.table[index];
  return (static_cast<uint32_t>(q.rgbRed) << 16) | (q.rgbGreen << 8) | q.rgbBlue;
}

// Finds the entry at the least squared RGB distance. On a tie the earlier entry wins, and an exact
// match stops the search. An empty table gives index 0.
unsigned nearestIndex(const Surface& s, uint32_t rgb) {
  int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  unsigned best = 0;
  int bestDistance = INT_MAX;
  for (size_t i = 0; i < s.table.size(); ++i) {
    const RGBQUAD& q = s.table[i];
    int dr = q.rgbRed - r, dg = q.rgbGreen - g, db = q.rgbBlue - b;
    int distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<unsigned>(i);
      if (distance == 0) break;
    }
  }
  return best;
}

// Uses luminance weights of 30, 59 and 11 percent against a threshold of 128. Grey (128, 128, 128)
// gives 12800 and counts as bright; grey (127, 127, 127) counts as dark.
bool isBright(uint32_t rgb) {
  unsigned r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return r * 30 + g * 59 + b * 11 >= 128 * 100;
}

// Widens a 5-bit value to 8 bits by repeating its top bits: 31 gives 255, and 16 gives 128 | 4 =
// 132.
uint32_t expand5(uint32_t c) { return (c << 3) | (c >> 2); }

// Rounds to 5-6-5 and widens each part back to 8 bits. For example, red 133 becomes 16 and then
// 132; green 133 becomes 33 and then 132 | 2 = 134.
uint32_t quantize565(uint32_t rgb) {
  uint32_t r = ((rgb >> 16) & 0xFF) >> 3, g = ((rgb >> 8) & 0xFF) >> 2, b = (rgb & 0xFF) >> 3;
  return (expand5(r) << 16) | (((g << 2) | (g >> 4)) << 8) | expand5(b);
}

// A 1-bit surface counts as black and white when it is marked mono or has no colour table.
bool monoLike(const Surface& s) { return s.bpp == 1 && (s.mono || s.table.empty()); }

// The common codes are answered directly. Any other code is read as a truth table: bit i of the
// code is the result when the pattern bit is (i & 4), the source bit is (i & 2) and the
// destination bit is (i & 1). For example, 0xCC sets bits 2, 3, 6 and 7, which are exactly the
// entries where the source bit is set, so it copies the source.
uint32_t rop3(unsigned code, uint32_t p, uint32_t s, uint32_t d) {
  switch (code) {
    case 0xCC: return s;
    case 0x66: return s ^ d;
    case 0x88: return s & d;
    case 0xEE: return s | d;
    case 0xF0: return p;
    case 0x5A: return p ^ d;
    case 0x00: return 0;
    case 0xFF: return 0xFFFFFF;
    case 0x55: return ~d & 0xFFFFFF;
    case 0x33: return ~s & 0xFFFFFF;
  }
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i) {
    if ((code >> i) & 1) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  }
  return r & 0xFFFFFF;
}

// Mix modes 1 to 16 become the codes 0 to 15. Bit i of the code is the result for pen bit (i & 2)
// and destination bit (i & 1). For example, mode 7 gives code 0110, which is p XOR d.
uint32_t rop2(int mode, uint32_t p, uint32_t d) {
  if (mode == R2_COPYPEN) return p;
  unsigned code = static_cast<unsigned>(mode - 1) & 0xF;
  uint32_t r = 0;
  for (int i = 0; i < 4; ++i) {
    if ((code >> i) & 1) r |= ((i & 2) ? p : ~p) & ((i & 1) ? d : ~d);
  }
  return r & 0xFFFFFF;
}

bool insideSurface(const Surface& s, int x, int y) { return x >= 0 && y >= 0 && x < s.width && y < s.height; }

// The part of the DC's clip within the surface, in surface coordinates.
Region drawable(DeviceContext* dc, const Surface& s) {
  // The clip may reach past the surface's edges, so it is trimmed to the surface here.
  Region out = dc->clip;
  regionIntersect(out, RECT{0, 0, s.width, s.height});
  return out;
}

// Rejects sizes that are not positive, sides over 32767, and images over 256 MiB once rows are
// padded to 4 bytes. At 32767 x 32767 and 32 bpp that is about 4.3e9 bytes, so it is rejected. The
// long long arithmetic keeps the product from overflowing.
bool tooLarge(long long width, long long height, int bpp) {
  return width <= 0 || height <= 0 || width > 32767 || height > 32767 ||
         (width * bpp + 31) / 32 * 4 * height > (1LL << 28);
}

}  // namespace

// In a bottom-up surface, row y is stored at height - 1 - y.
uint8_t* gdi::rowOf(const Surface& s, int y) {
  return s.bits + static_cast<size_t>(s.bottomUp ? s.height - 1 - y : y) * s.stride;
}

uint32_t gdi::getRgb(const Surface& s, int x, int y) {
  const uint8_t* row = rowOf(s, y);
  switch (s.bpp) {
    case 1: {
      // The most significant bit is the leftmost pixel.
      unsigned bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
      return monoLike(s) ? (bit ? 0xFFFFFF : 0) : tableRgb(s, bit);
    }
    // The high nibble holds the even pixel.
    case 4: return tableRgb(s, (x & 1) ? row[x >> 1] & 0xF : row[x >> 1] >> 4);
    case 8: return tableRgb(s, row[x]);
    case 16: {
      // Read as a little-endian 5-5-5 word; the top bit is ignored.
      uint32_t v = row[2 * x] | (row[2 * x + 1] << 8);
      return (expand5((v >> 10) & 31) << 16) | (expand5((v >> 5) & 31) << 8) | expand5(v & 31);
    }
    // Bytes are stored in blue, green, red order.
    case 24: return (row[3 * x + 2] << 16) | (row[3 * x + 1] << 8) | row[3 * x];
    case 32: return (row[4 * x + 2] << 16) | (row[4 * x + 1] << 8) | row[4 * x];
  }
  return 0;
}

void gdi::putRgb(Surface& s, int x, int y, uint32_t rgb) {
  uint8_t* row = rowOf(s, y);
  switch (s.bpp) {
    case 1: {
      // A 1-bit surface with a table picks the nearest entry of the whole table and keeps only its
      // low bit.
      unsigned bit = monoLike(s) ? (isBright(rgb) ? 1 : 0) : nearestIndex(s, rgb) & 1;
      uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
      row[x >> 3] = static_cast<uint8_t>(bit ? row[x >> 3] | mask : row[x >> 3] & ~mask);
      break;
    }
    case 4: {
      unsigned index = nearestIndex(s, rgb) & 0xF;
      uint8_t& b = row[x >> 1];
      b = static_cast<uint8_t>((x & 1) ? (b & 0xF0) | index : (b & 0x0F) | (index << 4));
      break;
    }
    case 8: row[x] = static_cast<uint8_t>(nearestIndex(s, rgb)); break;
    case 16: {
      // Packs 5-5-5 by truncating each channel, with no rounding.
      uint32_t v = ((((rgb >> 16) & 0xFF) >> 3) << 10) | ((((rgb >> 8) & 0xFF) >> 3) << 5) | ((rgb & 0xFF) >> 3);
      row[2 * x] = static_cast<uint8_t>(v);
      row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      break;
    }
    case 24:
      row[3 * x] = static_cast<uint8_t>(rgb);
      row[3 * x + 1] = static_cast<uint8_t>(rgb >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(rgb >> 16);
      break;
    case 32: {
      // A 16-bit screen held in 32-bit words stores colours already rounded to 5-6-5.
      uint32_t v = (s.screen16 ? quantize565(rgb) : rgb) & 0xFFFFFF;
      std::memcpy(row + 4 * x, &v, 4);  // the fourth byte (alpha) is 0, as the device writes it
      break;
    }
  }
}

uint32_t gdi::storedRgb(const Surface& s, uint32_t rgb) {
  rgb &= 0xFFFFFF;
  switch (s.bpp) {
    // Gives the same result putRgb would store for each format, so SetPixel can report the colour
    // that was really written. 24 bpp and unknown depths return the colour unchanged.
    case 1: return monoLike(s) ? (isBright(rgb) ? 0xFFFFFF : 0) : tableRgb(s, nearestIndex(s, rgb) & 1);
    case 4:
    case 8: return tableRgb(s, nearestIndex(s, rgb));
    case 16: {
      uint32_t r = ((rgb >> 16) & 0xFF) >> 3, g = ((rgb >> 8) & 0xFF) >> 3, b = (rgb & 0xFF) >> 3;
      return (expand5(r) << 16) | (expand5(g) << 8) | expand5(b);
    }
    case 32: return s.screen16 ? quantize565(rgb) : rgb;
  }
  return rgb;
}

void gdi::putPixel(DeviceContext* dc, int x, int y, uint32_t rgb) {
  Surface* s = surfaceOf(dc);
  // Moves from DC to surface coordinates by the origin. A point that is off the surface or outside
  // the clip is skipped silently.
  POINT p{x + dc->origin.x, y + dc->origin.y};
  if (!s || !insideSurface(*s, p.x, p.y) || !regionContains(dc->clip, p)) return;
  putRgb(*s, p.x, p.y, rgb);
}

void gdi::mixPixel(DeviceContext* dc, int x, int y, uint32_t pen) {
  Surface* s = surfaceOf(dc);
  POINT p{x + dc->origin.x, y + dc->origin.y};
  if (!s || !insideSurface(*s, p.x, p.y) || !regionContains(dc->clip, p)) return;
  // With R2_COPYPEN the target is never read.
  putRgb(*s, p.x, p.y, dc->rop2 == R2_COPYPEN ? pen : rop2(dc->rop2, pen, getRgb(*s, p.x, p.y)));
}

void gdi::mixSpan(DeviceContext* dc, int y, int x0, int x1, uint32_t colour) {
  if (x0 >= x1) return;
  // A plain pen span is the same as a one-row fill, so it takes fillArea's 32-bit path.
  if (dc->rop2 == R2_COPYPEN) {
    fillArea(dc, RECT{x0, y, x1, y + 1}, colour);
    return;
  }
  Surface* s = surfaceOf(dc);
  if (!s) return;
  // The span becomes a one-row rectangle in surface coordinates and is cut against each rectangle
  // of the drawable area.
  RECT span{x0 + dc->origin.x, y + dc->origin.y, x1 + dc->origin.x, y + dc->origin.y + 1};
  for (const RECT& part : drawable(dc, *s)) {
    RECT area;
    if (!IntersectRect(&area, &span, &part)) continue;
    for (int x = area.left; x < area.right; ++x) putRgb(*s, x, area.top, rop2(dc->rop2, colour, getRgb(*s, x, area.top)));
  }
}

void gdi::blendPixel(DeviceContext* dc, int x, int y, uint32_t rgb, unsigned alpha) {
  // Zero coverage leaves the pixel alone before the surface is even looked up.
  if (alpha == 0) return;
  Surface* s = surfaceOf(dc);
  POINT p{x + dc->origin.x, y + dc->origin.y};
  if (!s || !insideSurface(*s, p.x, p.y) || !regionContains(dc->clip, p)) return;
  uint32_t target = getRgb(*s, p.x, p.y);
  if (monoLike(*s)) {
    // No partial coverage on a monochrome bitmap: a glyph pixel is on from half coverage.
    if (alpha >= 128) putRgb(*s, p.x, p.y, rgb);
    return;
  }
  // Each channel is blended linearly with alpha from 0 to 255. For example, a channel of 255 over
  // 0 at alpha 128 gives 255 * 128 / 255 = 128.
  auto mix = [&](int shift) {
    unsigned a = (rgb >> shift) & 0xFF, b = (target >> shift) & 0xFF;
    return ((a * alpha + b * (255 - alpha)) / 255) << shift;
  };
  putRgb(*s, p.x, p.y, mix(16) | mix(8) | mix(0));
}

void gdi::fillArea(DeviceContext* dc, RECT r, uint32_t rgb) {
  Surface* s = surfaceOf(dc);
  if (!s) return;
  // Moved into surface coordinates, then intersected with each drawable rectangle; an empty
  // intersection is skipped.
  OffsetRect(&r, dc->origin.x, dc->origin.y);
  for (const RECT& part : drawable(dc, *s)) {
    RECT area;
    if (!IntersectRect(&area, &r, &part)) continue;
    // On 32-bit surfaces whole words are filled row by row, using the same value putRgb would
    // store.
    if (s->bpp == 32) {
      uint32_t v = (s->screen16 ? quantize565(rgb) : rgb) & 0xFFFFFF;
      for (int y = area.top; y < area.bottom; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(rowOf(*s, y));
        std::fill(row + area.left, row + area.right, v);
      }
      continue;
    }
    for (int y = area.top; y < area.bottom; ++y) {
      for (int x = area.left; x < area.right; ++x) putRgb(*s, x, y, rgb);
    }
  }
}

// ---- Bitmaps -----------------------------------------------------------------------------------

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE, DWORD) {
  // The out pointer is cleared first, so every failure leaves it null.
  if (bits) *bits = nullptr;
  if (!info || usage != DIB_RGB_COLORS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  int bpp = h.biBitCount;
  bool known = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
  // A negative biHeight means rows are stored top-down; the absolute value is the height, and a
  // positive biHeight makes the surface bottom-up.
  long long height = h.biHeight < 0 ? -static_cast<long long>(h.biHeight) : h.biHeight;
  // Only uncompressed RGB with one plane and a known depth is accepted. For 8 bpp and below,
  // biClrUsed must fit within the table.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || !known || h.biCompression != BI_RGB ||
      (bpp <= 8 && h.biClrUsed > (1u << bpp))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (tooLarge(h.biWidth, height, bpp)) {
    // A size that is not positive is an invalid parameter; a positive size that is too large means
    // not enough memory.
    SetLastError(h.biWidth > 0 && height > 0 ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> guard(lock());
  GdiObject* bitmap = newObject(OBJ_BITMAP);
  int stride = VORK_DIB_STRIDE(static_cast<int>(h.biWidth), bpp);
  bitmap->storage.assign(static_cast<size_t>(stride) * height, 0);
  bitmap->dib = true;
  bitmap->header = h;
  // The kept header is stamped with the size of BITMAPINFOHEADER whatever size the caller gave, so
  // GetObjectW reports that.
  bitmap->header.biSize = sizeof(BITMAPINFOHEADER);
  Surface& s = bitmap->surface;
  s = Surface{static_cast<int>(h.biWidth), static_cast<int>(height), bpp, stride, bitmap->storage.data(),
              h.biHeight > 0, false, false, {}};
  if (bpp <= 8) {
    // A biClrUsed of 0 means a full table. The table always has 1 << bpp entries, and entries not
    // given stay black; for example, 8 bpp with biClrUsed 16 gives 256 entries, of which the
    // caller fills the first 16.
    unsigned given = h.biClrUsed ? h.biClrUsed : (1u << bpp);
    s.table.assign(1u << bpp, RGBQUAD{0, 0, 0, 0});
    std::copy(info->bmiColors, info->bmiColors + given, s.table.begin());
  }
  // `bits` points into the object's own zero-filled storage.
  if (bits) *bits = s.bits;
  return reinterpret_cast<HBITMAP>(bitmap);
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bpp, const void* bits) {
  // 4 and 8 bpp are not accepted here, because this call takes no colour table.
  if (planes != 1 || (bpp != 1 && bpp != 16 && bpp != 24 && bpp != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (tooLarge(width, height, static_cast<int>(bpp))) {
    SetLastError(width > 0 && height > 0 ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> guard(lock());
  GdiObject* bitmap = newObject(OBJ_BITMAP);
  int stride = VORK_DIB_STRIDE(width, static_cast<int>(bpp));
  bitmap->storage.assign(static_cast<size_t>(stride) * height, 0);
  // Rows are stored top-down, and a 1-bit bitmap is monochrome.
  bitmap->surface = Surface{width, height, static_cast<int>(bpp), stride, bitmap->storage.data(), false, bpp == 1,
                            false, {}};
  if (bits) {
    // The caller's rows are padded to 2 bytes. At width 10 and 1 bpp that is (10 + 15) / 16 * 2 =
    // 2 bytes, and at most the stored stride is copied per row.
    int given = (width * static_cast<int>(bpp) + 15) / 16 * 2;
    for (int y = 0; y < height; ++y) {
      std::memcpy(bitmap->storage.data() + static_cast<size_t>(y) * stride,
                  static_cast<const uint8_t*>(bits) + static_cast<size_t>(y) * given, std::min(given, stride));
    }
  }
  return reinterpret_cast<HBITMAP>(bitmap);
}

HBITMAP CreateCompatibleBitmap(HDC handle, int width, int height) {
  std::unique_lock<std::recursive_mutex> guard(lock());
  DeviceContext* dc = contextOf(handle);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A zero side, a DC without a surface and a monochrome DC all give a monochrome bitmap; a zero
  // side gives one of 1 x 1. The mutex is recursive, so CreateBitmap can take it again while it is
  // held here.
  if (width == 0 || height == 0) return CreateBitmap(1, 1, 1, 1, nullptr);
  Surface* model = surfaceOf(dc);
  if (!model) return CreateBitmap(width, height, 1, 1, nullptr);
  if (monoLike(*model)) return CreateBitmap(width, height, 1, 1, nullptr);
  int bpp = model->bpp;
  if (tooLarge(width, height, bpp)) {
    SetLastError(width > 0 && height > 0 ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  GdiObject* bitmap = newObject(OBJ_BITMAP);
  int stride = VORK_DIB_STRIDE(width, bpp);
  bitmap->storage.assign(static_cast<size_t>(stride) * height, 0);
  // Takes the DC surface's depth, its 16-bit rounding flag and a copy of its colour table; the
  // pixels start zeroed.
  bitmap->surface = Surface{width, height, bpp, stride, bitmap->storage.data(), false, false, model->screen16,
                            model->table};
  return reinterpret_cast<HBITMAP>(bitmap);
}

UINT GetDIBColorTable(HDC handle, UINT start, UINT count, RGBQUAD* colours) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeviceContext* dc = contextOf(handle);
  // Only a memory DC's selected bitmap is read; screen DCs give 0.
  if (!dc || !dc->memory || !dc->bitmap || !colours) return 0;
  const std::vector<RGBQUAD>& table = dc->bitmap->surface.table;
  if (start >= table.size()) return 0;
  // The count is cut at the end of the table; a 16-entry table with start 10 and count 10 gives 6.
  UINT n = std::min<UINT>(count, static_cast<UINT>(table.size()) - start);
  std::copy(table.begin() + start, table.begin() + start + n, colours);
  return n;
}

UINT SetDIBColorTable(HDC handle, UINT start, UINT count, const RGBQUAD* colours) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeviceContext* dc = contextOf(handle);
  if (!dc || !dc->memory || !dc->bitmap || !colours) return 0;
  std::vector<RGBQUAD>& table = dc->bitmap->surface.table;
  if (start >= table.size()) return 0;
  UINT n = std::min<UINT>(count, static_cast<UINT>(table.size()) - start);
  // Writes the table entries in place; pixels already stored keep their indexes, so they read back
  // with the new colours.
  std::copy(colours, colours + n, table.begin() + start);
  return n;
}

// ---- Pixels ------------------------------------------------------------------------------------

COLORREF SetPixel(HDC handle, int x, int y, COLORREF colour) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeviceContext* dc = contextOf(handle);
  Surface* s = dc ? surfaceOf(dc) : nullptr;
  if (!s) return CLR_INVALID;
  putPixel(dc, x, y, rgbOf(colour));
  // Returns the colour as it would be stored, even when the pixel was clipped and nothing was
  // written.
  return colourOf(storedRgb(*s, rgbOf(colour)));
}

COLORREF GetPixel(HDC handle, int x, int y) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeviceContext* dc = contextOf(handle);
  Surface* s = dc ? surfaceOf(dc) : nullptr;
  if (!s) return CLR_INVALID;
  POINT p{x + dc->origin.x, y + dc->origin.y};
  // A pixel that is off the surface or outside the clip reads as CLR_INVALID.
  if (!insideSurface(*s, p.x, p.y) || !regionContains(dc->clip, p)) return CLR_INVALID;
  return colourOf(getRgb(*s, p.x, p.y));
}

// ---- Block transfers -----------------------------------------------------------------------------

namespace {

// The operation code is in bits 16 to 23. Comparing the code with itself shifted by 2 lines up
// each entry where the source bit is 0 with the same entry where it is 1, so any difference means
// the result depends on the source. For example, 0xF0 gives (0x3C ^ 0xF0) & 0x33 = 0, so it needs
// no source, while 0xCC gives 0x33.
bool usesSource(DWORD rop) { return (((rop >> 2) ^ rop) & 0x330000) != 0; }
// Works the same way, with a shift of 4 that pairs entries differing only in the pattern bit.
bool usesPattern(DWORD rop) { return (((rop >> 4) ^ rop) & 0x0F0000) != 0; }

BOOL transfer(HDC destHandle, int x, int y, int width, int height, HDC sourceHandle, int sx, int sy, int sw,
              int sh, DWORD rop) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeviceContext* dest = contextOf(destHandle);
  Surface* ds = dest ? surfaceOf(dest) : nullptr;
  if (!ds) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The source handle is looked up only when the operation needs it, so PatBlt can pass null.
  bool needSource = usesSource(rop);
  DeviceContext* source = needSource ? contextOf(sourceHandle) : nullptr;
  Surface* ss = source ? surfaceOf(source) : nullptr;
  if (needSource && !ss) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A zero size succeeds without drawing anything.
  if (width == 0 || height == 0 || (needSource && (sw == 0 || sh == 0))) return TRUE;
  unsigned code = (rop >> 16) & 0xFF;
  // A negative size mirrors the drawing: the box extends left or up from the given corner, and the
  // step counts backwards. With x = 10 and width = -3 the box covers 8 to 10, and px = 10 maps to
  // i = 0.
  int aw = std::abs(width), ah = std::abs(height), asw = std::abs(sw), ash = std::abs(sh);
  int stepX = width < 0 ? -1 : 1, stepY = height < 0 ? -1 : 1;
  int sourceStepX = sw < 0 ? -1 : 1, sourceStepY = sh < 0 ? -1 : 1;
  // Target rectangle in surface coordinates.
  int ox = x + dest->origin.x, oy = y + dest->origin.y;
  RECT box{stepX > 0 ? ox : ox - aw + 1, stepY > 0 ? oy : oy - ah + 1, 0, 0};
  box.right = box.left + aw;
  box.bottom = box.top + ah;

  uint32_t pattern = 0;
  // With no brush, or with the null brush, the pattern is black (0).
  if (usesPattern(rop) && dest->brush && dest->brush->colour != CLR_INVALID) pattern = rgbOf(dest->brush->colour);
  // On a monochrome target the pattern becomes pure black or white.
  if (monoLike(*ds)) pattern = isBright(pattern) ? 0xFFFFFF : 0;
  // The source's background is compared in its stored form, so a colour that the source surface
  // rounds still matches its pixels.
  uint32_t sourceBackground = source ? storedRgb(*ss, rgbOf(source->background)) : 0;
  bool toMono = monoLike(*ds), fromMono = ss && monoLike(*ss);
  // For a monochrome source, 1 bits take the target DC's background colour and 0 bits its text
  // colour.
  uint32_t oneColour = rgbOf(dest->background), zeroColour = rgbOf(dest->text);

  // The same surface: read from a snapshot so overlapping areas copy as a whole.
  std::vector<uint32_t> snapshot;
  RECT sourceBox{};
  // When source and target are the same surface, the source rectangle, trimmed to the surface, is
  // read in advance, so an overlapping copy sees the pixels as they were before the transfer.
  if (ss && ss == ds) {
    int sox = sx + source->origin.x, soy = sy + source->origin.y;
    sourceBox = RECT{sourceStepX > 0 ? sox : sox - asw + 1, sourceStepY > 0 ? soy : soy - ash + 1, 0, 0};
    sourceBox.right = sourceBox.left + asw;
    sourceBox.bottom = sourceBox.top + ash;
    RECT whole{0, 0, ss->width, ss->height};
    IntersectRect(&sourceBox, &sourceBox, &whole);
    snapshot.resize(static_cast<size_t>(sourceBox.right - sourceBox.left) * (sourceBox.bottom - sourceBox.top));
    size_t k = 0;
    for (int j = sourceBox.top; j < sourceBox.bottom; ++j) {
      for (int i = sourceBox.left; i < sourceBox.right; ++i) snapshot[k++] = getRgb(*ss, i, j);
    }
  }
  // A plain copy between bitmaps of one format moves bytes.
  bool rowCopy = code == 0xCC && ss && ss != ds && dest->memory && source->memory && ss->bpp == ds->bpp &&
                 ss->bpp >= 8 && !toMono && ss->table.size() == ds->table.size() &&
                 std::equal(ss->table.begin(), ss->table.end(), ds->table.begin(),
                            [](const RGBQUAD& a, const RGBQUAD& b) { return std::memcmp(&a, &b, 4) == 0; }) &&
                 width == sw && height == sh && width > 0 && height > 0;

  // Pattern fills and plain colours fill rows.
  if (!ss && (code == 0xF0 || code == 0x00 || code == 0xFF)) {
    // The box goes back to DC coordinates because fillArea adds the origin again.
    RECT area = box;
    OffsetRect(&area, -dest->origin.x, -dest->origin.y);
    fillArea(dest, area, code == 0xF0 ? pattern : code == 0xFF ? 0xFFFFFF : 0);
    return TRUE;
  }
  // 32-bit words to 32-bit words (the screen and its compatible bitmaps) without the alpha byte.
  bool wordCopy = !rowCopy && code == 0xCC && ss && ss != ds && ss->bpp == 32 && ds->bpp == 32 && width == sw &&
                  height == sh && width > 0 && height > 0;

  // Only the parts of the box inside the drawable rectangles are touched.
  for (const RECT& part : drawable(dest, *ds)) {
    RECT area;
    if (!IntersectRect(&area, &box, &part)) continue;
    for (int py = area.top; py < area.bottom; ++py) {
      // j counts from the starting edge in the drawing direction. The source row is scaled by ash
      // / ah and truncated: with ah = 4 and ash = 2, j = 0 to 3 gives rows 0, 0, 1, 1. The long
      // long product cannot overflow.
      int j = (py - oy) * stepY;  // 0 .. ah-1
      int sourceY = 0;
      if (ss) sourceY = sy + source->origin.y + (static_cast<long long>(j) * ash / ah) * sourceStepY;
      if (rowCopy) {
        // Sizes are equal and positive here, so each target column maps to the same offset in the
        // source. `from` and `to` cut the run to the source's columns, and a source row off the
        // surface is skipped.
        int first = area.left - ox, count = area.right - area.left;
        int sourceX = sx + source->origin.x + first;
        int from = std::max(0, -sourceX), to = std::min(count, ss->width - sourceX);
        if (sourceY < 0 || sourceY >= ss->height || from >= to) continue;
        // Depths are 8 bpp or more, so every pixel is a whole number of bytes.
        int bytes = ds->bpp / 8;
        std::memcpy(rowOf(*ds, py) + static_cast<size_t>(area.left + from) * bytes,
                    rowOf(*ss, sourceY) + static_cast<size_t>(sourceX + from) * bytes,
                    static_cast<size_t>(to - from) * bytes);
        continue;
      }
      if (wordCopy) {
        int first = area.left - ox, count = area.right - area.left;
        int sourceX = sx + source->origin.x + first;
        int from = std::max(0, -sourceX), to = std::min(count, ss->width - sourceX);
        if (sourceY < 0 || sourceY >= ss->height || from >= to) continue;
        const auto* in = reinterpret_cast<const uint32_t*>(rowOf(*ss, sourceY)) + sourceX;
        auto* out = reinterpret_cast<uint32_t*>(rowOf(*ds, py)) + area.left;
        // Rounds to 5-6-5 only when the target is a 16-bit screen and the source is not already
        // rounded; the alpha byte is always cleared.
        bool round = ds->screen16 && !ss->screen16;
        for (int k = from; k < to; ++k) out[k] = round ? quantize565(in[k]) & 0xFFFFFF : in[k] & 0xFFFFFF;
        continue;
      }
      for (int px = area.left; px < area.right; ++px) {
        int i = (px - ox) * stepX;
        uint32_t s = 0;
        if (ss) {
          int sourceX = sx + source->origin.x + (static_cast<long long>(i) * asw / aw) * sourceStepX;
          // A sample that falls off the source surface leaves that target pixel unchanged.
          if (!insideSurface(*ss, sourceX, sourceY)) continue;
          if (!snapshot.empty()) {
            s = snapshot[static_cast<size_t>(sourceY - sourceBox.top) * (sourceBox.right - sourceBox.left) +
                         (sourceX - sourceBox.left)];
          } else {
            s = getRgb(*ss, sourceX, sourceY);
          }
          // A monochrome source reads as 0 or 0xFFFFFF, so any non-zero value takes the one
          // colour.
          if (fromMono && !toMono) s = s ? oneColour : zeroColour;
          else if (toMono && !fromMono) s = s == sourceBackground ? 0xFFFFFF : 0;
        }
        // The four codes that ignore the destination skip reading it.
        uint32_t d = code == 0xCC || code == 0xF0 || code == 0x00 || code == 0xFF ? 0 : getRgb(*ds, px, py);
        // Written through putRgb, so indexed targets take the nearest table entry.
        putRgb(*ds, px, py, rop3(code, pattern, s, d));
      }
    }
  }
  return TRUE;
}

}  // namespace

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD rop) {
  // A negative size is made positive, and the source moves by the same amount, so nothing is
  // mirrored. With x = 10 and width = -4, the copy covers x 6 to 9 and reads from sourceX - 4.
  if (width < 0 || height < 0) {
    // The device normalises a reversed rectangle.
    if (width < 0) {
      x += width;
      sourceX += width;
      width = -width;
    }
    if (height < 0) {
      y += height;
      sourceY += height;
      height = -height;
    }
  }
  return transfer(dest, x, y, width, height, source, sourceX, sourceY, width, height, rop);
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                int sourceWidth, int sourceHeight, DWORD rop) {
  // The signs are passed through unchanged, so a target and source with different signs draw
  // mirrored.
  return transfer(dest, x, y, width, height, source, sourceX, sourceY, sourceWidth, sourceHeight, rop);
}

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
  // An operation that needs a source is rejected. The rest are normalised to positive sizes and
  // run with no source.
  if (usesSource(rop)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (width < 0) {
    x += width;
    width = -width;
  }
  if (height < 0) {
    y += height;
    height = -height;
  }
  return transfer(dc, x, y, width, height, nullptr, 0, 0, 0, 0, rop);
}

// GIF decoding through giflib: the first image, 8 bits per pixel with the image's own colour
// map or the global one; the graphic-control extension gives the transparent index.
//
// The bitmap has the logical screen's size. A first image smaller than the screen (or placed
// inside it) is put at its own position; the rest of the screen is the transparent index when
// there is one, else the background colour index.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "images/images.h"

namespace {

// giflib's input callback. It reads from the file when the source has one, otherwise it copies
// from memory, capped at the bytes left. It returns the count delivered, so at the end of the data
// it returns fewer than asked and 0 once position reaches length.
int readGif(GifFileType* gif, GifByteType* data, int count) {
  auto* source = static_cast<DecodeSource*>(gif->UserData);
  if (count <= 0) return 0;
  if (source->file) return static_cast<int>(std::fread(data, 1, static_cast<size_t>(count), source->file));
  size_t n = std::min(static_cast<size_t>(count), source->length - source->position);
  std::memcpy(data, source->data + source->position, n);
  source->position += n;
  return static_cast<int>(n);
}

// Records the error and returns false, so a caller can write return fail(...).
bool fail(ErrorState* error, jint code, const WCHAR* message) {
  Win32Error_SetError(error, code, message);
  return false;
}

}  // namespace

bool hvlDecodeGif(DecodeSource& source, Decoded& out, ErrorState* error) {
  // The decode starts with no bitmap, indexed (direct 0), and no transparent index or colour.
  out = Decoded{nullptr, 0, -1, -1};
  int status = 0;
  GifFileType* gif = DGifOpen(&source, readGif, &status);
  if (!gif) return fail(error, HVL_ERROR_IMAGE_DATA, u"GIF error");
  HBITMAP bitmap = nullptr;
  bool ok = false;
  int transparent = -1;
  const WCHAR* problem = u"GIF error";
  int screenWidth = gif->SWidth, screenHeight = gif->SHeight;
  GifRecordType type;
  bool image = false;
  // Extension records are consumed until the first image descriptor; only that first image is
  // decoded. A terminator or read error leaves the loop with problem set and image false.
  while (!image) {
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
      problem = u"GIF ERROR reading record type";
      break;
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
        problem = u"GIF ERROR reading extension";
        break;
      }
      // A graphic-control block with at least 4 bytes whose flag bit 0 is set gives the
      // transparent index in byte 4. A later such block before the image overwrites an earlier
      // one.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 && (block[1] & 1)) transparent = block[4];
      bool broken = false;
      // The remaining sub-blocks must be drained until block is null before the next record type
      // can be read.
      while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
          broken = true;
          break;
        }
      }
      if (broken) {
        problem = u"GIF ERROR reading extension";
        break;
      }
    } else if (type == TERMINATE_RECORD_TYPE) {
      problem = u"GIF ERROR no image data";
      break;
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_ERROR) {
        problem = u"GIF ERROR reading image desc";
        break;
      }
      image = true;
    }
  }
  const GifImageDesc& desc = gif->Image;
  // The image's own map wins over the global one. When no image was found, map is null and ok
  // stays false.
  ColorMapObject* map = image ? (desc.ColorMap ? desc.ColorMap : gif->SColorMap) : nullptr;
  if (image && map) {
    RGBQUAD table[256] = {};
    // At most 256 entries are copied. Because the transparent index is a single byte,
    // table[transparent] stays inside the 256 entries even past colours, where it reads a zeroed
    // entry.
    int colours = std::min(map->ColorCount, 256);
    for (int i = 0; i < colours; ++i) {
      const GifColorType& c = map->Colors[i];
      table[i] = RGBQUAD{c.Blue, c.Green, c.Red, 0};
    }
    if (transparent >= 0) {
      out.transparentIndex = transparent;
      const RGBQUAD& t = table[transparent];
      // The colour is packed with red in the low byte: red 255, green 0, blue 0 gives 255; blue
      // 255 alone gives 16711680.
      out.transparentColour = t.rgbRed + t.rgbGreen * 256 + t.rgbBlue * 65536;
    }
    uint8_t* pixels = nullptr;
    bitmap = hvlCreateDib(screenWidth, screenHeight, 8, table, colours, &pixels);
    size_t stride = VORK_DIB_STRIDE(screenWidth, 8);
    std::vector<GifPixelType> line;
    if (!bitmap) {
      problem = u"GIF error";
    } else {
      // The whole screen is filled first, so any area outside the image rectangle shows the
      // transparent index, or else the background index.
      uint8_t fill = static_cast<uint8_t>(transparent >= 0 ? transparent : gif->SBackGroundColor);
      std::memset(pixels, fill, stride * static_cast<size_t>(screenHeight));
      // The buffer holds at least one element, so data() is usable even when the image width is 0.
      line.assign(static_cast<size_t>(std::max(desc.Width, 1)), 0);
      // Row order: plain, or the four interlace passes.
      std::vector<int> order;
      // Interlaced rows arrive in four passes. For a height of 5 the order is 0, 4, 2, 1, 3:
      // starts 0, 4, 2, 1 with steps 8, 8, 4, 2.
      if (desc.Interlace) {
        const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
          for (int r = starts[pass]; r < desc.Height; r += steps[pass]) order.push_back(r);
      } else {
        for (int r = 0; r < desc.Height; ++r) order.push_back(r);
      }
      ok = true;
      for (int r : order) {
        if (desc.Width > 0 && DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) {
          problem = u"GIF ERROR reading image data";
          ok = false;
          break;
        }
        int y = desc.Top + r;
        // Rows that fall off the screen have still been read, which keeps giflib in step, but they
        // are not stored.
        if (y < 0 || y >= screenHeight) continue;
        // Columns are clipped to the screen. For Left -2, Width 10 and a screen width of 6: from
        // 2, to 8, so image columns 2 to 7 land at screen x 0 to 5.
        int from = std::max(0, -desc.Left), to = std::min(desc.Width, screenWidth - desc.Left);
        if (from < to) std::memcpy(pixels + y * stride + desc.Left + from, line.data() + from, static_cast<size_t>(to - from));
      }
    }
  } else if (image) {
    problem = u"GIF error";  // no colour map at all
  }
  // A close error only turns a successful decode into a failure; an earlier problem message is
  // kept.
  if (DGifCloseFile(gif, &status) == GIF_ERROR && ok) {
    ok = false;
    problem = u"GIF error";
  }
  // On failure the bitmap is deleted here, so out.bitmap is set only when true is returned.
  if (!ok) {
    if (bitmap) DeleteObject(bitmap);
    return fail(error, HVL_ERROR_IMAGE_DATA, problem);
  }
  out.bitmap = bitmap;
  return true;
}

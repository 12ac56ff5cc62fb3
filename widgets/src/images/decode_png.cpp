// PNG decoding through libpng: rows are read straight into the DIB section. Colour images
// become 24-bit (32 with an alpha channel or a transparency chunk), palette images stay
// indexed (2-bit palettes widened to 4 bits, the device has no 2-bit bitmaps).
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "images/images.h"

namespace {

void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

void readFile(png_structp png, png_bytep data, png_size_t count) {
  auto* source = static_cast<DecodeSource*>(png_get_io_ptr(png));
  if (std::fread(data, 1, count, source->file) != count) png_error(png, "Read Error - incorrect length of data read");
}

// Reads from memory, never past the end of the data.
void readMemory(png_structp png, png_bytep data, png_size_t count) {
  auto* source = static_cast<DecodeSource*>(png_get_io_ptr(png));
  if (count > source->length - source->position) png_error(png, "Read Error - incorrect length of data read");
  std::memcpy(data, source->data + source->position, count);
  source->position += count;
}

// Widens a row of 2-bit pixels to 4 bits, from the end backwards (in place).
void widenRow(png_structp, png_row_infop row, png_bytep data) {
  if (row->bit_depth != 2) return;
  png_uint_32 width = row->width;
  size_t inputBytes = (width + 3) / 4;
  for (size_t i = inputBytes; i-- > 0;) {
    png_byte b = data[i];
    data[2 * i] = static_cast<png_byte>((((b >> 6) & 3) << 4) | ((b >> 4) & 3));
    data[2 * i + 1] = static_cast<png_byte>((((b >> 2) & 3) << 4) | (b & 3));
  }
  row->bit_depth = 4;
  row->pixel_depth = 4;
  row->rowbytes = (width * 4 + 7) / 8;
}

}  // namespace

bool hvlDecodePng(DecodeSource& source, Decoded& out, ErrorState* error) {
  out = Decoded{nullptr, 1, -1, -1};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
  if (!png) {
    Win32Error_SetError(error, HVL_ERROR_NO_MEMORY, u"Error allocating PNG read_struct");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    Win32Error_SetError(error, HVL_ERROR_NO_MEMORY, u"Error allocating PNG info_struct");
    return false;
  }
  // Owned across the recovery point: released there as on the normal path.
  HBITMAP volatile bitmap = nullptr;
  std::vector<png_bytep>* volatile rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    delete rows;
    if (bitmap) DeleteObject(bitmap);
    Win32Error_SetError(error, HVL_ERROR_IMAGE_DATA, u"Error reading PNG file");
    return false;
  }
  if (source.file) {
    png_set_read_fn(png, &source, readFile);
    png_set_sig_bytes(png, 8);
  } else {
    png_set_read_fn(png, &source, readMemory);
  }
  png_read_info(png, info);
  png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  int depth = png_get_bit_depth(png, info), type = png_get_color_type(png, info);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_tRNS_to_alpha(png);
    // The transparency becomes an alpha channel; a palette is expanded to colours for it.
    if (type == PNG_COLOR_TYPE_PALETTE) {
      type = PNG_COLOR_TYPE_RGB_ALPHA;
      depth = 8;
    } else {
      type |= PNG_COLOR_MASK_ALPHA;
    }
  }
  int bits;
  // Plain data only from here on: the recovery point jumps over destructors.
  RGBQUAD table[256];
  int colours = 0;
  if (type != PNG_COLOR_TYPE_PALETTE) {
    if ((type & PNG_COLOR_MASK_COLOR) == 0 && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (depth == 16) png_set_strip_16(png);
    if (type & PNG_COLOR_MASK_COLOR) png_set_bgr(png);
    else png_set_gray_to_rgb(png);
    bits = (type & PNG_COLOR_MASK_ALPHA) ? 32 : 24;
  } else {
    out.direct = 0;
    png_colorp palette = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &palette, &count);
    for (int i = 0; i < count && i < 256; ++i) table[colours++] = RGBQUAD{palette[i].blue, palette[i].green, palette[i].red, 0};
    if (depth == 2) {
      png_set_read_user_transform_fn(png, widenRow);
      png_set_user_transform_info(png, nullptr, 4, 1);
    }
    bits = depth == 2 ? 4 : depth;
    colours = std::min(colours, 1 << bits);  // a palette longer than the depth can index
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (out.direct && png_get_bit_depth(png, info) != 8) {
    png_destroy_read_struct(&png, &info, nullptr);
    Win32Error_SetError(error, HVL_ERROR_COLOUR_DEPTH, u"PNG bit depth not supported");
    return false;
  }
  uint8_t* pixels = nullptr;
  bitmap = hvlCreateDib(static_cast<int>(width), static_cast<int>(height), bits, table, colours, &pixels);
  if (!bitmap) {
    png_destroy_read_struct(&png, &info, nullptr);
    Win32Error_SetError(error, static_cast<jint>(GetLastError()), u"Unable to create device-independent image handle");
    return false;
  }
  size_t step = (png_get_rowbytes(png, info) + 3) & ~static_cast<size_t>(3);
  if (step != static_cast<size_t>(VORK_DIB_STRIDE(static_cast<int>(width), bits))) png_error(png, "row size");
  rows = new (std::nothrow) std::vector<png_bytep>();
  try {
    if (rows) rows->resize(height);
  } catch (...) {
    delete rows;
    rows = nullptr;
  }
  if (!rows) {
    png_destroy_read_struct(&png, &info, nullptr);
    DeleteObject(bitmap);
    Win32Error_SetError(error, HVL_ERROR_NO_MEMORY, u"Unable allocate row_pointers");
    return false;
  }
  for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = pixels + y * step;
  png_read_image(png, rows->data());
  png_destroy_read_struct(&png, &info, nullptr);
  delete rows;
  out.bitmap = bitmap;
  return true;
}

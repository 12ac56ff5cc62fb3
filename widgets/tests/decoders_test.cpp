// The decoders below the image natives: every format cut short at many points, or with bytes
// spoiled, fails cleanly with the decode failure and leaves no bitmap (and, under the address
// sanitizer, no memory) behind; whole data decodes into the expected bitmap.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "images/images.h"
#include "vork/window_control.h"

// Lets the tests release a decoded image through the same native entry Java uses, passing the
// integer handle that hvlHandle gives for the record.
extern "C" JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Image_1Dispose(JNIEnv*, jclass, jint handle);

namespace {

typedef std::vector<uint8_t> Bytes;

// libpng write callback: png_get_io_ptr gives back the vector registered with png_set_write_fn in
// png(), and each chunk of n bytes is appended, so the vector ends up holding the whole file in
// order.
void appendPng(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// A 13 x 7 PNG: RGB, or with a palette of four colours at the given depth.
Bytes png(bool palette, int depth = 8, bool interlaced = false) {
  Bytes out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  png_set_write_fn(p, &out, appendPng, nullptr);
  png_set_IHDR(p, info, 13, 7, depth, palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  if (palette) png_set_PLTE(p, info, colours, 4);
  png_write_info(p, info);
  // With interlace handling on, libpng takes every full row once per Adam7 pass and picks out that
  // pass's pixels itself, which is why the loop below repeats all seven rows seven times.
  if (interlaced) png_set_interlace_handling(p);
  int passes = interlaced ? 7 : 1;
  // Sized for an RGB row of 13 x 3 = 39 bytes; packed palette rows need fewer (4 bytes at depth 2,
  // 7 at depth 4), so one buffer serves both.
  std::vector<uint8_t> row(13 * 3);
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < 7; ++y) {
      if (palette) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < 13; ++x) {
          // per is pixels per byte and the first pixel takes the high bits: at depth 2, x = 5, y =
          // 0 gives v = 1, per = 4, byte 1, shift 8 - 2 * 2 = 4, so row[1] gets 0x10.
          int v = (x + y) % 4, per = 8 / depth;
          row[x / per] |= static_cast<uint8_t>(v << (8 - depth * (x % per + 1)));
        }
      } else {
        for (int x = 0; x < 13; ++x) {
          row[3 * x] = static_cast<uint8_t>(x * 19);
          row[3 * x + 1] = static_cast<uint8_t>(y * 36);
          row[3 * x + 2] = 77;
        }
      }
      png_write_row(p, row.data());
    }
  }
  png_write_end(p, nullptr);
  png_destroy_write_struct(&p, &info);
  return out;
}

Bytes jpeg(int components) {
  jpeg_compress_struct c{};
  jpeg_error_mgr e{};
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = 20;
  c.image_height = 12;
  c.input_components = components;
  // The colour space must be set before jpeg_set_defaults, which chooses its settings from it.
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(20 * components);
  while (c.next_scanline < c.image_height) {
    // Byte i of scanline s is i * 5 + s * 9 truncated to 8 bits, e.g. i = 10, s = 3 gives 77.
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 5 + c.next_scanline * 9);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// giflib output function: UserData is the vector passed to EGifOpen, and returning n reports every
// byte as written.
int appendGif(GifFileType* gif, const GifByteType* data, int n) {
  static_cast<Bytes*>(gif->UserData)->insert(static_cast<Bytes*>(gif->UserData)->end(), data, data + n);
  return n;
}

Bytes gif() {
  Bytes out;
  int status = 0;
  GifFileType* g = EGifOpen(&out, appendGif, &status);
  GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, 11, 9, 2, 0, map);
  GraphicsControlBlock block{DISPOSAL_UNSPECIFIED, false, 0, 2};
  GifByteType extension[4];
  EGifGCBToExtension(&block, extension);
  EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, extension);
  EGifPutImageDesc(g, 0, 0, 11, 9, true, nullptr);
  GifPixelType line[11];
  for (int y = 0; y < 9; ++y) {
    // (x * y) % 4 uses all four palette indices, the transparent index 2 included.
    for (int x = 0; x < 11; ++x) line[x] = static_cast<GifPixelType>((x * y) % 4);
    EGifPutLine(g, line, 11);
  }
  EGifCloseFile(g, &status);
  GifFreeMapObject(map);
  return out;
}

struct Case {
  const char* name;
  Bytes data;
  int bits;
};

// Both palette depths must decode to a 4-bit bitmap, grey JPEG to 8, RGB PNG and colour JPEG to
// 24, and the GIF to 8.
std::vector<Case> cases() {
  return {{"png rgb", png(false), 24},         {"png palette 2", png(true, 2), 4}, {"png palette 4", png(true, 4), 4},
          {"png interlaced", png(false, 8, true), 24}, {"jpeg grey", jpeg(1), 8}, {"jpeg colour", jpeg(3), 24},
          {"gif interlaced", gif(), 8}};
}

TEST(Decoders, WholeDataDecodes) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    ErrorState error{};
    Image* image = hvlImageDecode(c.data.data(), c.data.size(), &error);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(error.code, 0);
    DIBSECTION d{};
    ASSERT_TRUE(hvlImageInfo(image, d));
    EXPECT_EQ(d.dsBm.bmBitsPixel, c.bits);
    Java_com_zel_hvl_r7tx_OS_Image_1Dispose(nullptr, nullptr, hvlHandle(image));
  }
}

TEST(Decoders, CutOrSpoiledDataFailsAndLeavesNothing) {
  int objects = VorkControl_GdiObjectCount();
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Cut at many lengths (the signature is kept so the decoder is reached).
    int failures = 0;
    // The step grows with the length as 1 + length / 16: 1 at length 8, 5 at 64, 21 at 320, so
    // short prefixes are tried densely and long data still gets a bounded number of cuts.
    for (size_t length = 8; length < c.data.size(); length += 1 + length / 16) {
      ErrorState error{};
      Image* image = hvlImageDecode(c.data.data(), length, &error);
      if (image) {
        // Some cuts lose only what follows the pixels (and JPEG pads a cut scan).
        Java_com_zel_hvl_r7tx_OS_Image_1Dispose(nullptr, nullptr, hvlHandle(image));
        continue;
      }
      ++failures;
      EXPECT_EQ(error.code, HVL_ERROR_IMAGE_FORMAT) << length;
      EXPECT_EQ(std::u16string(error.message), u"Unsupported image data format.");
    }
    // At least four cuts must fail, so the loop cannot pass by decoding every prefix.
    EXPECT_GT(failures, 3);
    // Spoiled bytes across the data.
    for (size_t at = 8; at < c.data.size(); at += 7) {
      Bytes spoiled = c.data;
      // XOR with 0x5A always changes the byte, flipping four of its bits.
      spoiled[at] ^= 0x5A;
      ErrorState error{};
      Image* image = hvlImageDecode(spoiled.data(), spoiled.size(), &error);
      if (image) Java_com_zel_hvl_r7tx_OS_Image_1Dispose(nullptr, nullptr, hvlHandle(image));
      else EXPECT_EQ(error.code, HVL_ERROR_IMAGE_FORMAT);
    }
  }
  // Every image decoded above was disposed, so the GDI object count must be back where it started.
  EXPECT_EQ(VorkControl_GdiObjectCount(), objects);
}

}  // namespace

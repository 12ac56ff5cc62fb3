// Images encoded in memory for the decoder tests and the image benchmark.
#pragma once

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

// A JPEG of `pixels`: rows top first, `components` bytes a pixel (1 grey, 3 RGB). Quality 0
// keeps the library's default.
inline std::vector<uint8_t> encodeJpeg(const std::vector<uint8_t>& pixels, unsigned width, unsigned height,
                                       int components, int quality = 0) {
  jpeg_compress_struct c{};
  jpeg_error_mgr e{};
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  if (quality) jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  const size_t stride = static_cast<size_t>(width) * components;
  while (c.next_scanline < c.image_height) {
    auto row = const_cast<JSAMPROW>(&pixels[c.next_scanline * stride]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// Screen areas compared pixel for pixel with reviewed reference pictures in
// platform/gwes/tests/screenshots. The actual picture goes to build/screenshots/gwes-<name>.png;
// VORK_UPDATE_SCREENSHOTS=1 writes the references instead (look at each before committing it).
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vork/window_control.h"

namespace gwestest {

// Pixels as 0x00RRGGBB, row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

inline std::string environmentOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// Writes an 8-bit RGB PNG; false when the file cannot be written.
inline bool writePicture(const std::string& path, const Picture& picture) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(static_cast<size_t>(picture.width) * 3);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      uint32_t c = picture.pixels[static_cast<size_t>(y) * picture.width + x];
      row[x * 3] = static_cast<uint8_t>(c >> 16);
      row[x * 3 + 1] = static_cast<uint8_t>(c >> 8);
      row[x * 3 + 2] = static_cast<uint8_t>(c);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(out) == 0;
}

// Reads a PNG of any colour type as RGB; false when there is none or it is not one.
inline bool readPicture(const std::string& path, Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return false;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height);
  for (size_t i = 0; i < picture.pixels.size(); ++i)
    picture.pixels[i] = (uint32_t{bytes[i * 3]} << 16) | (uint32_t{bytes[i * 3 + 1]} << 8) | bytes[i * 3 + 2];
  return true;
}

// The screen's pixels of an area (the pointer not drawn).
inline Picture screenArea(int left, int top, int width, int height) {
  Picture picture{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      picture.pixels[static_cast<size_t>(y) * width + x] = static_cast<uint32_t>(VorkControl_ScreenPixel(left + x, top + y));
  return picture;
}

// Expects the screen area to match the reference picture `name` pixel for pixel.
inline void expectScreenMatchesReference(const char* name, int left, int top, int width, int height) {
  Picture actual = screenArea(left, top, width, height);
  std::string outFolder = environmentOr("VORK_BUILD_DIR", ".") + "/screenshots";
  std::string reference =
      environmentOr("VORK_SOURCE_DIR", ".") + "/platform/gwes/tests/screenshots/" + name + ".png";
  std::string command = "mkdir -p '" + outFolder + "'";
  if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cannot make " << outFolder;
  std::string actualPath = outFolder + "/gwes-" + name + ".png";
  EXPECT_TRUE(writePicture(actualPath, actual)) << actualPath;
  if (environmentOr("VORK_UPDATE_SCREENSHOTS", "") == "1") {
    EXPECT_TRUE(writePicture(reference, actual)) << reference;
    return;
  }
  Picture expected;
  ASSERT_TRUE(readPicture(reference, expected)) << "no reference " << reference << "; the actual picture is "
                                                << actualPath;
  ASSERT_EQ(expected.width, actual.width) << name;
  ASSERT_EQ(expected.height, actual.height) << name;
  int differing = 0, firstX = -1, firstY = -1;
  for (int y = 0; y < actual.height; ++y)
    for (int x = 0; x < actual.width; ++x)
      if (actual.pixels[static_cast<size_t>(y) * actual.width + x] != expected.pixels[static_cast<size_t>(y) * actual.width + x]) {
        if (differing++ == 0) firstX = x, firstY = y;
      }
  EXPECT_EQ(0, differing) << name << ": first at " << firstX << ", " << firstY << "; the actual picture is " << actualPath;
}

}  // namespace gwestest

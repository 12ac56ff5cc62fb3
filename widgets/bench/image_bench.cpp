// Image decoding through the toolkit beside the bare library decoding the same data into a
// plain buffer (the glue's cost), and filling and blitting a full screen beside filling and
// copying a plain buffer of the same size.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "images/images.h"
#include "vork/window_control.h"

HVL_EXPORT Image* hvlImageDecode(const uint8_t* data, size_t length, ErrorState* error);
extern "C" JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Image_1Dispose(JNIEnv*, jclass, jint handle);

namespace {

const int W = 1024, H = 768;

// A picture with smooth areas and detail, so both codecs have work.
std::vector<uint8_t> picture() {
  // The buffer holds 3 bytes per pixel, rows packed with no padding: 1024 × 768 × 3 = 2,359,296
  // bytes.
  std::vector<uint8_t> rgb(static_cast<size_t>(W) * H * 3);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * W + x) * 3];
      // Red rises across the width and green down the height, giving smooth gradients.
      p[0] = static_cast<uint8_t>(x * 255 / W);
      p[1] = static_cast<uint8_t>(y * 255 / H);
      // Alternate 16×16 squares are flat 200 or (x*y) & 0xFF. For example, x=20, y=0 gives 20/16 +
      // 0 = 1, odd, so 200. x=5, y=3 gives an even square, so 15.
      p[2] = static_cast<uint8_t>(((x / 16 + y / 16) % 2) ? 200 : (x * y) & 0xFF);
    }
  }
  return rgb;
}

// libpng calls this write callback for each chunk of output, and it appends the bytes to the
// vector given as the io pointer.
void appendPng(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

const std::vector<uint8_t>& pngData() {
  // The static is encoded once, on first use, so encoding never falls inside a timed loop and both
  // PNG benchmarks decode the same bytes.
  static std::vector<uint8_t> out = [] {
    std::vector<uint8_t> data, rgb = picture();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &data, appendPng, nullptr);
    png_set_IHDR(png, info, W, H, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < H; ++y) png_write_row(png, &rgb[static_cast<size_t>(y) * W * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return data;
  }();
  return out;
}

const std::vector<uint8_t>& jpegData() {
  static std::vector<uint8_t> out = [] {
    std::vector<uint8_t> rgb = picture();
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates the output buffer itself. It is copied into the vector and then
    // freed below.
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = W;
    c.image_height = H;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = &rgb[static_cast<size_t>(c.next_scanline) * W * 3];
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> data(buffer, buffer + size);
    free(buffer);
    return data;
  }();
  return out;
}

// Each iteration decodes and disposes, so the time includes the dispose. A failed decode marks the
// benchmark as errored and stops it.
void decodeWithToolkit(benchmark::State& state, const std::vector<uint8_t>& data) {
  for (auto _ : state) {
    ErrorState error{};
    Image* image = hvlImageDecode(data.data(), data.size(), &error);
    if (!image) {
      state.SkipWithError("decode failed");
      break;
    }
    Java_com_zel_hvl_r7tx_OS_Image_1Dispose(nullptr, nullptr, hvlHandle(image));
  }
}

void BM_PngToolkit(benchmark::State& state) { decodeWithToolkit(state, pngData()); }
void BM_JpegToolkit(benchmark::State& state) { decodeWithToolkit(state, jpegData()); }

struct MemoryReader {
  const uint8_t* data;
  size_t position;
};
// Copies the next n bytes from the in-memory PNG and advances the position for libpng's next read.
void readPng(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  std::memcpy(out, r->data + r->position, n);
  r->position += n;
}

// The bare library: the same transformations into a plain, zeroed buffer of the same size.
void BM_PngBare(benchmark::State& state) {
  const std::vector<uint8_t>& data = pngData();
  for (auto _ : state) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{data.data(), 0};
    png_set_read_fn(png, &reader, readPng);
    png_read_info(png, info);
    // png_set_bgr makes libpng store the channels in blue-green-red order.
    png_set_bgr(png);
    png_read_update_info(png, info);
    // The row size is rounded up to a multiple of 4 bytes: 1024 × 3 = 3072 stays as it is, while
    // 1023 × 3 = 3069 would become 3072.
    size_t stride = (png_get_rowbytes(png, info) + 3) & ~size_t(3);
    // The vector zero-fills the buffer, and its allocation and fill are timed in every iteration.
    std::vector<uint8_t> pixels(stride * H);
    std::vector<png_bytep> rows(H);
    for (int y = 0; y < H; ++y) rows[y] = &pixels[y * stride];
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
}

void BM_JpegBare(benchmark::State& state) {
  const std::vector<uint8_t>& data = jpegData();
  for (auto _ : state) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr e{};
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data.data(), data.size());
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    // The JPEG rows use the same 4-byte rounding, from the output width at 3 bytes per pixel.
    size_t stride = (static_cast<size_t>(d.output_width) * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> pixels(stride * d.output_height);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = &pixels[d.output_scanline * stride];
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(pixels.data());
  }
}

// ---- Screen ---------------------------------------------------------------------------------------

const int SW = 480, SH = 640;

void BM_ScreenFill(benchmark::State& state) {
  // Sets a 480×640 screen at 32 bits per pixel before taking its DC. The last argument, 96, is
  // passed as the call's final value.
  VorkControl_SetScreen(SW, SH, 32, 96);
  HDC screen = GetDC(nullptr);
  HBRUSH brush = CreateSolidBrush(RGB(10, 20, 30));
  HGDIOBJ old = SelectObject(screen, brush);
  // PATCOPY fills the whole screen with the brush selected above.
  for (auto _ : state) PatBlt(screen, 0, 0, SW, SH, PATCOPY);
  SelectObject(screen, old);
  DeleteObject(brush);
  ReleaseDC(nullptr, screen);
}

void BM_PlainFill(benchmark::State& state) {
  // The buffer has the same 480 × 640 count of 32-bit pixels as the screen fill, with no drawing
  // layer in between.
  std::vector<uint32_t> buffer(static_cast<size_t>(SW) * SH);
  for (auto _ : state) {
    std::fill(buffer.begin(), buffer.end(), 0x0A141Eu);
    benchmark::DoNotOptimize(buffer.data());
  }
}

void BM_ScreenBlit(benchmark::State& state) {
  VorkControl_SetScreen(SW, SH, 32, 96);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  // The bitmap is made compatible with the screen DC, so the blit copies between matching formats.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, SW, SH);
  HGDIOBJ old = SelectObject(memory, bitmap);
  for (auto _ : state) BitBlt(screen, 0, 0, SW, SH, memory, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

void BM_ImageBlit(benchmark::State& state) {
  // Between two 24-bit images: the path images drawn into images take.
  BITMAPINFO info{};
  // The negative height makes both DIBs top-down, at 24 bits per pixel and 480×640.
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), SW, -SH, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits;
  HBITMAP a = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HBITMAP b = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC da = CreateCompatibleDC(nullptr), db = CreateCompatibleDC(nullptr);
  HGDIOBJ oa = SelectObject(da, a), ob = SelectObject(db, b);
  for (auto _ : state) BitBlt(da, 0, 0, SW, SH, db, 0, 0, SRCCOPY);
  SelectObject(da, oa);
  SelectObject(db, ob);
  DeleteDC(da);
  DeleteDC(db);
  DeleteObject(a);
  DeleteObject(b);
}

void BM_PlainCopy(benchmark::State& state) {
  // Source and destination hold 480 × 640 32-bit words, so each memcpy moves 1,228,800 bytes.
  std::vector<uint32_t> from(static_cast<size_t>(SW) * SH, 1), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * 4);
    benchmark::DoNotOptimize(to.data());
  }
}

}  // namespace

// Decoding is reported in milliseconds and screen work in microseconds. Each bare run is listed
// beside its toolkit counterpart.
BENCHMARK(BM_PngBare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngToolkit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegBare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegToolkit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFill)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScreenFill)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScreenBlit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImageBlit)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

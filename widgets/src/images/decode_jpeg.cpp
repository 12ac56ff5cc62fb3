// JPEG decoding through the IJG interface (libjpeg-turbo): greyscale becomes an 8-bit image
// with a grey ramp, colour a 24-bit image, one scan line at a time.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "images/images.h"

namespace {

// The manager is the first member, so the info->err pointer handed to the library can be cast back
// to Failure in onFatal.
struct Failure {
  jpeg_error_mgr manager;
  jmp_buf recovery;
};

// Fatal library errors jump back to the setjmp in hvlDecodeJpeg instead of returning into the
// library.
void onFatal(j_common_ptr info) { std::longjmp(reinterpret_cast<Failure*>(info->err)->recovery, 1); }
// Warnings and trace messages are dropped.
void onMessage(j_common_ptr) {}

void noOperation(j_decompress_ptr) {}
// The memory source supplies all its data up front, so a request for more means the data has
// ended. This raises JERR_INPUT_EMPTY through onFatal, and the return is not reached.
boolean refill(j_decompress_ptr info) {
  ERREXIT(info, JERR_INPUT_EMPTY);
  return FALSE;
}
// Skips marker segments the library does not want, within the data.
void skip(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* source = info->src;
  // A skip past the buffered bytes is fatal in the same way as running out of data.
  if (static_cast<size_t>(count) > source->bytes_in_buffer) ERREXIT(info, JERR_INPUT_EMPTY);
  source->next_input_byte += count;
  source->bytes_in_buffer -= static_cast<size_t>(count);
}

}  // namespace

bool hvlDecodeJpeg(DecodeSource& source, Decoded& out, ErrorState* error) {
  out = Decoded{nullptr, 1, -1, -1};
  jpeg_decompress_struct info{};
  Failure failure{};
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = onFatal;
  failure.manager.output_message = onMessage;
  jpeg_source_mgr memory{};
  // volatile so that the bitmap assigned after setjmp is seen by the recovery branch after
  // longjmp.
  HBITMAP volatile bitmap = nullptr;
  // Any ERREXIT from here on, including inside jpeg_read_header and jpeg_read_scanlines, lands in
  // this branch. It destroys the decompressor and any bitmap already made.
  if (setjmp(failure.recovery)) {
    jpeg_destroy_decompress(&info);
    if (bitmap) DeleteObject(bitmap);
    Win32Error_SetError(error, HVL_ERROR_IMAGE_DATA, u"Error reading JPG file");
    return false;
  }
  jpeg_create_decompress(&info);
  if (source.file) {
    jpeg_stdio_src(&info, source.file);
  } else {
    memory.next_input_byte = source.data;
    memory.bytes_in_buffer = source.length;
    memory.init_source = noOperation;
    memory.fill_input_buffer = refill;
    memory.skip_input_data = skip;
    memory.resync_to_restart = jpeg_resync_to_restart;
    memory.term_source = noOperation;
    info.src = &memory;
  }
  jpeg_read_header(&info, TRUE);
#ifdef JCS_EXTENSIONS
  // The library can deliver blue, green, red itself: lines then go straight into the bitmap.
  bool straight = info.out_color_space == JCS_RGB || info.out_color_space == JCS_GRAYSCALE;
  // Blue, green, red output matches the DIB's byte order, so colour rows need no swapping.
  if (info.out_color_space == JCS_RGB) info.out_color_space = JCS_EXT_BGR;
#else
  bool straight = info.out_color_space == JCS_GRAYSCALE;
#endif
  jpeg_start_decompress(&info);
  int components = info.output_components;
  // Only grey or three-channel output is handled; for example, four components fail through the
  // recovery branch.
  if (components != 1 && components != 3) ERREXIT(&info, JERR_CONVERSION_NOTIMPL);
  RGBQUAD greys[256];
  // The grey ramp maps index i to (i, i, i), so each 8-bit sample is its own grey level.
  for (int i = 0; i < 256; ++i) greys[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
  int width = static_cast<int>(info.output_width), height = static_cast<int>(info.output_height);
  out.direct = components == 1 ? 0 : 1;
  uint8_t* pixels = nullptr;
  // The ramp is passed with 256 colours only for grey; the 24-bit bitmap gets a count of 0.
  bitmap = hvlCreateDib(width, height, components == 1 ? 8 : 24, greys, components == 1 ? 256 : 0, &pixels);
  if (!bitmap) {
    jpeg_destroy_decompress(&info);
    Win32Error_SetError(error, static_cast<jint>(GetLastError()), u"Unable to create device-independent image handle");
    return false;
  }
  // A single-row buffer from the image pool, freed by jpeg_destroy_decompress. Only the copying
  // loop below uses it.
  JSAMPARRAY line = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                              static_cast<JDIMENSION>(width * components), 1);
  size_t stride = VORK_DIB_STRIDE(width, components * 8);
  // The straight path decodes each scan line directly into its bitmap row and leaves
  // output_scanline at the height, so the copying loop below then does nothing.
  while (straight && info.output_scanline < info.output_height) {
    JSAMPROW row = pixels + info.output_scanline * stride;
    jpeg_read_scanlines(&info, &row, 1);
  }
  // Otherwise each line goes through the buffer: grey is copied as is, and colour has red and blue
  // swapped into blue, green, red order.
  while (info.output_scanline < info.output_height) {
    uint8_t* row = pixels + info.output_scanline * stride;
    jpeg_read_scanlines(&info, line, 1);
    const JSAMPLE* in = line[0];
    if (components == 1) {
      std::memcpy(row, in, static_cast<size_t>(width));
    } else {
      for (int x = 0; x < width; ++x) {
        row[3 * x] = in[3 * x + 2];
        row[3 * x + 1] = in[3 * x + 1];
        row[3 * x + 2] = in[3 * x];
      }
    }
  }
  // Finishing comes before destroying. After that, the bitmap belongs to out.
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  out.bitmap = bitmap;
  return true;
}

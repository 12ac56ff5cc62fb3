// Images: off-screen pictures in top-down DIB sections, made blank, from Java's pixel arrays,
// from encoded PNG, JPEG or GIF data, or from other images; read back pixel by pixel. Drawing
// into an image goes through a graphics context (graphics/).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crt.h"
#include "images/images.h"

// Builds the JNI export name, where _1 is JNI's escape for an underscore, so each native is the
// Java method Image_<name> of class OS in the package chosen by set.
#define IMAGE_NATIVE(ret, set, name) extern "C" JNIEXPORT ret JNICALL Java_com_zel_hvl_##set##_OS_Image_1##name

namespace {

const WCHAR* const noBitmap = u"Unable to create device-independent image handle";
// Compared with the first 8 bytes of the data to choose the PNG decoder.
const uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Reports the error and returns 0, so a native can return it in place of a handle.
jint reportImageFailure(JNIEnv* env, const char* name, ErrorState& error) {
  HVL_REPORT(env, name, error);
  return 0;
}

// The pixels of an image's bitmap (valid whatever DC holds it).
struct Pixels {
  uint8_t* bits = nullptr;
  int width = 0, height = 0, stride = 0, bpp = 0;
};

// Fails when the bitmap is not a DIB section or has no pixel memory; p is then left as it was.
bool pixelsOf(Image* image, Pixels& p) {
  DIBSECTION d{};
  if (!hvlImageInfo(image, d) || !d.dsBm.bmBits) return false;
  p.bits = static_cast<uint8_t*>(d.dsBm.bmBits);
  p.width = d.dsBm.bmWidth;
  p.height = d.dsBm.bmHeight;
  p.stride = d.dsBm.bmWidthBytes;
  p.bpp = d.dsBm.bmBitsPixel;
  return true;
}

// The decoded bitmap passes to hvlImageNew, which deletes it if the record cannot be allocated.
Image* fromDecoded(const Decoded& decoded, ErrorState* error) {
  return hvlImageNew(decoded.bitmap, decoded.direct, decoded.transparentIndex, decoded.transparentColour, error);
}

// The colour table of an indexed image through a DC holding its bitmap (under the lock).
UINT colourTable(Image* image, RGBQUAD* table, UINT count) {
  // If the bitmap is already selected into the image's holder DC, the table is read there.
  // Otherwise the bitmap is selected into a temporary DC; a failed selection (old null) gives 0
  // entries.
  if (image->holder) return GetDIBColorTable(image->holder, 0, count, table);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, image->bitmap);
  UINT n = old ? GetDIBColorTable(dc, 0, count, table) : 0;
  if (old) SelectObject(dc, old);
  DeleteDC(dc);
  return n;
}

// A 24-bit image filled with colour taken as 0xRRGGBB and stored blue first. For example, 0x112233
// stores bytes 0x33, 0x22, 0x11.
Image* newFromSize(jint width, jint height, jint colour, ErrorState* error) {
  uint8_t* pixels = nullptr;
  HBITMAP bitmap = hvlCreateDib(width, height, 24, nullptr, 0, &pixels);
  if (!bitmap) {
    Win32Error_SetError(error, static_cast<jint>(GetLastError()), noBitmap);
    return nullptr;
  }
  size_t stride = VORK_DIB_STRIDE(width, 24);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = pixels + y * stride;
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<uint8_t>(colour);
      row[3 * x + 1] = static_cast<uint8_t>(colour >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(colour >> 16);
    }
  }
  // The image is direct, with transparent index 255 and no transparent colour (-1).
  return hvlImageNew(bitmap, 1, 255, -1, error);
}

}  // namespace

// ---- Shared with the graphics contexts -------------------------------------------------------------

bool hvlImageSizeAllowed(uint64_t width, uint64_t height, int bits, ErrorState* error) {
  // The row size is rounded up to whole 32-bit words, in 64 bits to avoid overflow. For example,
  // width 3 at 24 bits is 72 bits, which rounds to 3 words, or 12 bytes.
  uint64_t stride = (width * static_cast<uint64_t>(bits) + 31) / 32 * 4;
  // Each side and the total byte size must be within the limits.
  if (width <= hvlImageSideLimit && height <= hvlImageSideLimit && stride * height <= hvlImageByteLimit) return true;
  Win32Error_SetError(error, HVL_ERROR_NO_MEMORY, nullptr);
  // The message is built in ASCII and widened one char at a time, including the terminator (i <=
  // length). Its ownership passes to error through ownsMessage; if there is no error to hold it,
  // it is freed here.
  char text[64];
  int length = std::snprintf(text, sizeof text, "Image too large: %llu x %llu", static_cast<unsigned long long>(width),
                             static_cast<unsigned long long>(height));
  auto* message = static_cast<WCHAR*>(std::malloc((static_cast<size_t>(length) + 1) * sizeof(WCHAR)));
  if (error && message && length > 0) {
    for (int i = 0; i <= length; ++i) message[i] = static_cast<WCHAR>(text[i]);
    error->message = message;
    error->ownsMessage = 1;
  } else {
    std::free(message);
  }
  return false;
}

// Makes a top-down DIB section (negative height). On return, *pixels points at its pixel memory.
HBITMAP hvlCreateDib(int width, int height, int bits, const RGBQUAD* table, int colours, uint8_t** pixels) {
  // The header counts the colours given. No colours at an indexed depth is a count of 0, which
  // means a full table: that table is there, all black.
  int entries = bits >= 1 && bits <= 8 ? 1 << bits : 0;
  // The count is clamped to the table size: 300 colours at 8 bits become 256, and any colours at
  // 24 bits become 0.
  colours = std::max(0, std::min(colours, entries));
  // At least one RGBQUAD is allocated, so bmiColors exists even for direct depths.
  std::vector<uint8_t> storage(sizeof(BITMAPINFOHEADER) + sizeof(RGBQUAD) * std::max(entries, 1));
  auto* info = reinterpret_cast<BITMAPINFO*>(storage.data());
  info->bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, -height, 1, static_cast<WORD>(bits), BI_RGB,
                                     0, 0, 0, static_cast<DWORD>(colours), 0};
  if (colours > 0) std::memcpy(info->bmiColors, table, sizeof(RGBQUAD) * colours);
  void* p = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &p, nullptr, 0);
  *pixels = static_cast<uint8_t*>(p);
  return bitmap;
}

Image* hvlImageNew(HBITMAP bitmap, int32_t direct, int32_t transparentIndex, int32_t transparentColour,
                   ErrorState* error) {
  // On allocation failure the bitmap is deleted, so the caller's bitmap is consumed either way.
  auto* image = static_cast<Image*>(hvlAllocate(sizeof(Image)));
  if (!image) {
    DeleteObject(bitmap);
    Win32Error_SetError(error, HVL_ERROR_NO_MEMORY, nullptr);
    return nullptr;
  }
  InitializeCriticalSection(&image->lock);
  // The live mark is what hvlLiveImage checks before accepting a handle.
  image->live = hvlImageLiveMark;
  image->bitmap = bitmap;
  image->direct = direct;
  image->transparentIndex = transparentIndex;
  image->transparentColour = transparentColour;
  return image;
}

// Returns null unless the record carries the live mark.
Image* hvlLiveImage(jint handle) {
  Image* image = hvlRecord<Image>(handle);
  return image && image->live == hvlImageLiveMark ? image : nullptr;
}

// An unknown handle is reported as an invalid argument, and null is returned.
Image* hvlImageOrReport(JNIEnv* env, jint handle, const char* name) {
  Image* image = hvlLiveImage(handle);
  if (!image) {
    ErrorState error{};
    Win32Error_SetError(&error, HVL_ERROR_FAILED, u"Argument invalid: no such image");
    HVL_REPORT(env, name, error);
  }
  return image;
}

// True only when GetObjectW fills a whole DIBSECTION, which it does for DIB sections and not for
// device-dependent bitmaps.
bool hvlImageInfo(Image* image, DIBSECTION& info) {
  return image && GetObjectW(image->bitmap, sizeof info, &info) == static_cast<int>(sizeof info);
}

// Gives the holder DC back the object that the bitmap displaced, so the bitmap can be selected
// into another DC. Callers pair it with hvlImageRestore while holding the image lock.
void hvlImageRelease(Image* image) {
  if (image->holder) SelectObject(image->holder, image->displaced);
}

// Reselects the bitmap into the holder and records what it displaces, for the next
// hvlImageRelease.
void hvlImageRestore(Image* image) {
  if (image->holder) image->displaced = SelectObject(image->holder, image->bitmap);
}

// On failure width and height are left untouched, and the error carries GetLastError's code.
HVL_EXPORT void _Image_GetSize(Image* image, jint* width, jint* height, ErrorState* error) {
  BITMAP b{};
  if (!image || !GetObjectW(image->bitmap, sizeof b, &b)) {
    Win32Error_SetError(error, static_cast<jint>(GetLastError()), u"Unable to get image size");
    return;
  }
  *width = b.bmWidth;
  *height = b.bmHeight;
}

// ---- Creation ------------------------------------------------------------------------------------

IMAGE_NATIVE(jint, r7tx, NewFromSize)(JNIEnv* env, jclass, jint, jint width, jint height, jint colour) {
  ErrorState error{};
  Image* image = newFromSize(width, height, colour, &error);
  return image ? hvlHandle(image) : reportImageFailure(env, "Image_NewFromSize", error);
}

IMAGE_NATIVE(jint, r7tx, NewFromIntData)(JNIEnv* env, jclass, jint, jint width, jint height, jintArray pixelArray,
                                         jint depth, jint transparentColour, jint alpha, jbyteArray alphaArray) {
  ErrorState error{};
  // The pixel count is computed in 64 bits so a large width times height cannot wrap, for example
  // 70000 by 70000.
  long long count = static_cast<long long>(width) * height;
  bool known = depth == 16 || depth == 24 || depth == 32;
  if (!known || width <= 0 || height <= 0 || !pixelArray || env->GetArrayLength(pixelArray) < count ||
      (alphaArray && env->GetArrayLength(alphaArray) < count)) {
    Win32Error_SetError(&error, HVL_ERROR_FAILED, u"Invalid image data");
    return reportImageFailure(env, "Image_NewFromIntData", error);
  }
  // Any alpha source (an array or a constant other than -1) forces 32 bits; otherwise the bitmap
  // takes the given depth.
  int bits = (alphaArray || alpha != -1) ? 32 : depth;
  uint8_t* out = nullptr;
  HBITMAP bitmap = hvlCreateDib(width, height, bits, nullptr, 0, &out);
  if (!bitmap) {
    Win32Error_SetError(&error, static_cast<jint>(GetLastError()), noBitmap);
    return reportImageFailure(env, "Image_NewFromIntData", error);
  }
  std::vector<jint> pixels(static_cast<size_t>(count));
  std::vector<jbyte> alphas(alphaArray ? static_cast<size_t>(count) : 0);
  env->GetIntArrayRegion(pixelArray, 0, static_cast<jsize>(count), pixels.data());
  if (alphaArray) env->GetByteArrayRegion(alphaArray, 0, static_cast<jsize>(count), alphas.data());
  size_t stride = VORK_DIB_STRIDE(width, bits);
  size_t i = 0;
  for (int y = 0; y < height; ++y) {
    uint8_t* p = out + y * stride;
    for (int x = 0; x < width; ++x, ++i) {
      uint32_t v = static_cast<uint32_t>(pixels[i]);
      // Alpha comes from the per-pixel array first, then the constant, then the top byte of a
      // 32-bit value, else 0.
      uint8_t a = alphaArray ? static_cast<uint8_t>(alphas[i]) : alpha != -1 ? static_cast<uint8_t>(alpha)
                                                             : depth == 32 ? static_cast<uint8_t>(v >> 24) : 0;
      if (depth == 16) {
        // 16-bit input is 5-6-5. As 16 bits it is stored as 5-5-5 with green scaled down (63 to
        // 31, 32 to 15). As 32 bits each channel is scaled to 8 bits (red 31 to 255, green 32 to
        // 129).
        uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
        if (bits == 16) {
          uint32_t word = (r << 10) | ((g * 31 / 63) << 5) | b;
          *p++ = static_cast<uint8_t>(word);
          *p++ = static_cast<uint8_t>(word >> 8);
        } else {
          *p++ = static_cast<uint8_t>(b * 255 / 31);
          *p++ = static_cast<uint8_t>(g * 255 / 63);
          *p++ = static_cast<uint8_t>(r * 255 / 31);
          *p++ = a;
        }
      } else {
        *p++ = static_cast<uint8_t>(v);
        *p++ = static_cast<uint8_t>(v >> 8);
        *p++ = static_cast<uint8_t>(v >> 16);
        if (bits == 32) *p++ = a;
      }
    }
  }
  // The image is direct, with transparent index 0 and the caller's transparent colour.
  Image* image = hvlImageNew(bitmap, 1, 0, transparentColour, &error);
  return image ? hvlHandle(image) : reportImageFailure(env, "Image_NewFromIntData", error);
}

IMAGE_NATIVE(jint, r7tx, NewFromByteData)(JNIEnv* env, jclass, jint, jint width, jint height, jbyteArray pixelArray,
                                          jint rowBytes, jint depth, jbyteArray reds, jbyteArray greens,
                                          jbyteArray blues, jint paletteSize, jint transparentIndex) {
  ErrorState error{};
  if (paletteSize < 0 || paletteSize > 256 || !reds || !greens || !blues || !pixelArray || rowBytes < 0) {
    Win32Error_SetError(&error, HVL_ERROR_FAILED, u"Invalid image data");
    return reportImageFailure(env, "Image_NewFromByteData", error);
  }
  // Holds at least one entry, so the allocation is never of size 0.
  auto* table = static_cast<RGBQUAD*>(std::calloc(static_cast<size_t>(std::max(paletteSize, 1)), sizeof(RGBQUAD)));
  if (!table) {
    Win32Error_SetError(&error, HVL_ERROR_NO_MEMORY, u"Not enough memory to create image");
    return reportImageFailure(env, "Image_NewFromByteData", error);
  }
  // Palette arrays shorter than the palette leave the remaining entries black.
  std::vector<jbyte> r(paletteSize), g(paletteSize), b(paletteSize);
  env->GetByteArrayRegion(reds, 0, std::min<jsize>(paletteSize, env->GetArrayLength(reds)), r.data());
  env->GetByteArrayRegion(greens, 0, std::min<jsize>(paletteSize, env->GetArrayLength(greens)), g.data());
  env->GetByteArrayRegion(blues, 0, std::min<jsize>(paletteSize, env->GetArrayLength(blues)), b.data());
  for (int i = 0; i < paletteSize; ++i)
    table[i] = RGBQUAD{static_cast<BYTE>(b[i]), static_cast<BYTE>(g[i]), static_cast<BYTE>(r[i]), 0};
  // 2-bit data is stored as 4-bit pixels.
  int bits = depth == 2 ? 4 : depth;
  uint8_t* out = nullptr;
  // A palette size of 0 at an indexed depth gives the full all-black table described in
  // hvlCreateDib.
  HBITMAP bitmap = hvlCreateDib(width, height, bits, table, paletteSize, &out);
  if (!bitmap) {
    std::free(table);
    Win32Error_SetError(&error, HVL_ERROR_FAILED, noBitmap);
    return reportImageFailure(env, "Image_NewFromByteData", error);
  }
  // Rows are copied as far as both the input and the bitmap row reach.
  jsize length = env->GetArrayLength(pixelArray);
  size_t stride = VORK_DIB_STRIDE(width, bits);
  std::vector<jbyte> row(static_cast<size_t>(rowBytes));
  for (int y = 0; y < height; ++y) {
    // The offset is computed in 64 bits. Available is the bytes of this row that the array still
    // holds; once that reaches 0, the remaining rows are not written.
    long long offset = static_cast<long long>(y) * rowBytes;
    int available = static_cast<int>(std::max(0LL, std::min<long long>(rowBytes, length - offset)));
    if (available <= 0) break;
    env->GetByteArrayRegion(pixelArray, static_cast<jsize>(offset), available, row.data());
    uint8_t* target = out + y * stride;
    if (depth != 2) {
      std::memcpy(target, row.data(), std::min<size_t>(static_cast<size_t>(available), stride));
      continue;
    }
    // Pixel i sits in byte i / 4, starting from the high bits, and goes to the high nibble when i
    // is even. For example, the byte 0b11100100 gives pixels 3, 2, 1, 0, which become the bytes
    // 0x32 and 0x10.
    for (int i = 0; i < width && i / 4 < available; ++i) {
      int pixel = (static_cast<uint8_t>(row[i / 4]) >> (6 - 2 * (i % 4))) & 3;
      target[i / 2] = static_cast<uint8_t>((i % 2 == 0) ? (target[i / 2] & 0x0F) | (pixel << 4)
                                                        : (target[i / 2] & 0xF0) | pixel);
    }
  }
  int32_t colour = -1;
  // A colour is recorded only when the index lies within the palette; otherwise the colour is -1
  // and the index is kept as given.
  if (transparentIndex >= 0 && transparentIndex < paletteSize) {
    const RGBQUAD& t = table[transparentIndex];
    colour = t.rgbRed + t.rgbGreen * 256 + t.rgbBlue * 65536;
  }
  std::free(table);
  Image* image = hvlImageNew(bitmap, 0, transparentIndex, colour, &error);
  return image ? hvlHandle(image) : reportImageFailure(env, "Image_NewFromByteData", error);
}

// Decodes encoded data from memory; what the data is follows from its first bytes.
HVL_EXPORT Image* hvlImageDecode(const uint8_t* data, size_t length, ErrorState* error) {
  // Reads from memory: there is no file, and position starts at 0.
  DecodeSource source{nullptr, data, length, 0};
  Decoded decoded{};
  bool ok;
  // The decoder is chosen from the leading bytes: the PNG signature, the bytes 0xFF 0xD8 for JPEG,
  // or the text GIF. Data too short for a check falls through to failure.
  if (length >= 8 && std::memcmp(data, pngSignature, 8) == 0) ok = hvlDecodePng(source, decoded, error);
  else if (length >= 2 && data[0] == 0xFF && data[1] == 0xD8) ok = hvlDecodeJpeg(source, decoded, error);
  else if (length >= 3 && std::memcmp(data, "GIF", 3) == 0) ok = hvlDecodeGif(source, decoded, error);
  else ok = false;
  if (!ok) {
    // Any failure, including one from a decoder, ends with this format error, which is set after
    // the decoder's own.
    Win32Error_SetError(error, HVL_ERROR_IMAGE_FORMAT, u"Unsupported image data format.");
    return nullptr;
  }
  return fromDecoded(decoded, error);
}

IMAGE_NATIVE(jint, r7tx, NewFromFileData)(JNIEnv* env, jclass, jint, jbyteArray array, jint length) {
  ErrorState error{};
  // Never more than the array holds.
  jsize n = array ? std::max<jsize>(0, std::min<jsize>(length, env->GetArrayLength(array))) : 0;
  std::vector<uint8_t> data(static_cast<size_t>(n));
  if (n) env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte*>(data.data()));
  Image* image = hvlImageDecode(data.data(), data.size(), &error);
  return image ? hvlHandle(image) : reportImageFailure(env, "Image_NewFromFileData", error);
}

// Decodes an image file; the device path's first bytes say what it is.
HVL_EXPORT Image* hvlImageDecodeFile(const WCHAR* path, ErrorState* error) {
  FILE* file = path ? crt::wfopen(path, u"rb") : nullptr;
  if (!file) {
    Win32Error_SetError(error, static_cast<jint>(GetLastError()), u"Unable to open file");
    return nullptr;
  }
  uint8_t head[8];
  // The first 8 bytes are read before any format check, so any file shorter than 8 bytes is
  // rejected.
  if (std::fread(head, 1, 8, file) != 8) {
    crt::fclose(file);
    Win32Error_SetError(error, ERROR_HANDLE_EOF, u"Unable to read enough bytes to determine image type");
    return nullptr;
  }
  DecodeSource source{file, nullptr, 0, 0};
  Decoded decoded{};
  bool ok;
  if (std::memcmp(head, pngSignature, 8) == 0) {
    // The PNG decoder continues from byte 8, which matches its own file reader skipping the
    // signature. The JPEG and GIF decoders rewind and read from the start.
    ok = hvlDecodePng(source, decoded, error);
  } else if (head[0] == 0xFF && head[1] == 0xD8) {
    std::rewind(file);
    ok = hvlDecodeJpeg(source, decoded, error);
  } else if (std::memcmp(head, "GIF", 3) == 0) {
    std::rewind(file);
    ok = hvlDecodeGif(source, decoded, error);
  } else {
    crt::fclose(file);
    Win32Error_SetError(error, HVL_ERROR_FAILED, u"Unsupported file data image format.");
    return nullptr;
  }
  // The file is closed here on both outcomes, after the decoder has finished with it.
  crt::fclose(file);
  if (!ok) {
    Win32Error_SetError(error, HVL_ERROR_IMAGE_DATA, u"Invalid image data.");
    return nullptr;
  }
  return fromDecoded(decoded, error);
}

IMAGE_NATIVE(jint, eswt, NewFromFile)(JNIEnv* env, jclass, jint, jstring path) {
  JavaText text;
  hvlJavaTextOpen(text, env, path);
  // A failed path conversion returns 0 without a report from this native.
  if (text.failed) return 0;
  ErrorState error{};
  Image* image = hvlImageDecodeFile(text.text, &error);
  hvlJavaTextClose(text);
  return image ? hvlHandle(image) : reportImageFailure(env, "Image_NewFromFile", error);
}

IMAGE_NATIVE(jint, eswt, NewFromHandle)(JNIEnv* env, jclass, jint, jint handle) {
  Image* source = hvlImageOrReport(env, handle, "Image_NewFromHandle");
  if (!source) return 0;
  ErrorState error{};
  // The copy is made under the source's lock, because reading its colour table needs its bitmap.
  EnterCriticalSection(&source->lock);
  DIBSECTION d{};
  Pixels p;
  HBITMAP bitmap = nullptr;
  if (hvlImageInfo(source, d) && pixelsOf(source, p)) {
    RGBQUAD table[256] = {};
    int colours = 0;
    if (p.bpp <= 8) {
      // The bitmap is released from its holder DC so it can be selected into the temporary DC for
      // GetDIBColorTable.
      hvlImageRelease(source);
      UINT count = 1u << p.bpp;
      HDC dc = CreateCompatibleDC(nullptr);
      HGDIOBJ old = SelectObject(dc, source->bitmap);
      GetDIBColorTable(dc, 0, count, table);
      SelectObject(dc, old);
      DeleteDC(dc);
      hvlImageRestore(source);
      // The table size comes from biClrUsed, or is the full 1 << bpp when that is 0.
      colours = d.dsBmih.biClrUsed ? static_cast<int>(d.dsBmih.biClrUsed) : static_cast<int>(count);
    }
    uint8_t* pixels = nullptr;
    bitmap = hvlCreateDib(p.width, p.height, p.bpp, table, colours, &pixels);
    // The new bitmap has the same width and depth, so its stride matches and the rows copy as one
    // block.
    if (bitmap) std::memcpy(pixels, p.bits, static_cast<size_t>(p.stride) * p.height);
  }
  if (!bitmap) Win32Error_SetError(&error, static_cast<jint>(GetLastError()), noBitmap);
  LeaveCriticalSection(&source->lock);
  if (!bitmap) return reportImageFailure(env, "Image_NewFromHandle", error);
  // The copy keeps the source's direct flag and transparency.
  Image* image = hvlImageNew(bitmap, source->direct, source->transparentIndex, source->transparentColour, &error);
  return image ? hvlHandle(image) : reportImageFailure(env, "Image_NewFromHandle", error);
}

IMAGE_NATIVE(jint, eswt, Flip)(JNIEnv* env, jclass, jint handle, jboolean horizontal, jboolean vertical, jint x,
                               jint y, jint width, jint height) {
  Image* source = hvlImageOrReport(env, handle, "Image_Flip");
  if (!source) return 0;
  ErrorState error{};
  // The result is a 24-bit image of width by height, whatever the source's depth; only the
  // transparency is taken from the source.
  Image* image = newFromSize(width, height, 0, &error);
  if (!image) return reportImageFailure(env, "Image_Flip", error);
  image->transparentIndex = source->transparentIndex;
  image->transparentColour = source->transparentColour;
  EnterCriticalSection(&source->lock);
  hvlImageRelease(source);
  HDC from = CreateCompatibleDC(nullptr), to = CreateCompatibleDC(nullptr);
  HGDIOBJ fromOld = SelectObject(from, source->bitmap), toOld = SelectObject(to, image->bitmap);
  // Negative extents mirror the copy, starting from the far edge. For a horizontal flip of width
  // 10, the destination starts at x 9 with extent -10.
  StretchBlt(to, horizontal ? width - 1 : 0, vertical ? height - 1 : 0, horizontal ? -width : width,
             vertical ? -height : height, from, x, y, width, height, SRCCOPY);
  SelectObject(from, fromOld);
  SelectObject(to, toOld);
  DeleteDC(from);
  DeleteDC(to);
  hvlImageRestore(source);
  LeaveCriticalSection(&source->lock);
  return hvlHandle(image);
}

IMAGE_NATIVE(void, r7tx, Dispose)(JNIEnv* env, jclass, jint handle) {
  // Handle 0 is ignored quietly; any other unknown handle is reported.
  if (handle == 0) return;
  Image* image = hvlImageOrReport(env, handle, "Image_Dispose");
  if (!image) return;  // disposed already: nothing is freed twice
  // The live mark is cleared and the lock deleted before the record is freed. The bitmap is
  // deleted last, from the copy saved in bitmap.
  image->live = 0;
  HBITMAP bitmap = image->bitmap;
  DeleteCriticalSection(&image->lock);
  hvlFree(image);
  DeleteObject(bitmap);
}

// ---- Reading back ----------------------------------------------------------------------------------

IMAGE_NATIVE(jintArray, r7tx, GetBounds)(JNIEnv* env, jclass, jint handle) {
  ErrorState error{};
  jint width = 0, height = 0;
  Image* image = hvlImageOrReport(env, handle, "Image_GetBounds");
  if (!image) return nullptr;
  _Image_GetSize(image, &width, &height, &error);
  if (error.code) {
    HVL_REPORT(env, "Image_GetBounds", error);
    return nullptr;
  }
  return createJavaRect(env, 0, 0, width, height);
}

IMAGE_NATIVE(jint, r7tx, GetDepth)(JNIEnv* env, jclass, jint handle) {
  DIBSECTION d{};
  Image* image = hvlImageOrReport(env, handle, "Image_GetDepth");
  if (!image) return 0;
  // Returns 0 when the bitmap gives no DIB information.
  return hvlImageInfo(image, d) ? d.dsBm.bmBitsPixel : 0;
}

IMAGE_NATIVE(jboolean, eswt, IsDirect)(JNIEnv* env, jclass, jint handle) {
  Image* image = hvlImageOrReport(env, handle, "Image_IsDirect");
  if (!image) return JNI_FALSE;
  return image->direct ? JNI_TRUE : JNI_FALSE;
}

IMAGE_NATIVE(jint, eswt, GetTransparentColor)(JNIEnv* env, jclass, jint handle) {
  Image* image = hvlImageOrReport(env, handle, "Image_GetTransparentColor");
  if (!image) return 0;
  // Direct images return the colour (-1 for none). Indexed images return the index, or -1 when no
  // colour was recorded, as for a palette index that was out of range at creation.
  if (image->direct) return image->transparentColour;
  return image->transparentColour == -1 ? -1 : image->transparentIndex;
}

IMAGE_NATIVE(jintArray, eswt, GetDirectPaletteMasks)(JNIEnv* env, jclass, jint handle) {
  DIBSECTION d{};
  Image* image = hvlImageOrReport(env, handle, "Image_GetDirectPaletteMasks");
  if (!image) return nullptr;
  hvlImageInfo(image, d);
  jint masks[4] = {0, 0, 0, 0};
  // 16-bit images use the 5-5-5 layout (red 0x7C00); 24 and 32 bits use byte masks, plus an alpha
  // mask at 32. Other depths, or a failed lookup, give all zeros.
  if (d.dsBm.bmBitsPixel == 16) {
    masks[0] = 0x7C00, masks[1] = 0x3E0, masks[2] = 0x1F;
  } else if (d.dsBm.bmBitsPixel == 24 || d.dsBm.bmBitsPixel == 32) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    if (d.dsBm.bmBitsPixel == 32) masks[3] = static_cast<jint>(0xFF000000u);
  }
  jintArray result = env->NewIntArray(4);
  if (result) env->SetIntArrayRegion(result, 0, 4, masks);
  return result;
}

IMAGE_NATIVE(void, eswt, GetIndexedPalette)(JNIEnv* env, jclass, jint handle, jbyteArray reds, jbyteArray greens,
                                            jbyteArray blues) {
  Image* image = hvlImageOrReport(env, handle, "Image_GetIndexedPalette");
  if (!image) return;
  ErrorState error{};
  if (image->direct) {
    Win32Error_SetError(&error, HVL_ERROR_FAILED, u"Indexed palette not available for direct color image");
    HVL_REPORT(env, "Image_GetIndexedPalette", error);
    return;
  }
  DIBSECTION d{};
  hvlImageInfo(image, d);
  // The count comes from biClrUsed, else 1 << bpp with bpp capped at 8, and at most 256 entries
  // are read.
  UINT count = d.dsBmih.biClrUsed ? d.dsBmih.biClrUsed : 1u << std::min<int>(d.dsBm.bmBitsPixel, 8);
  RGBQUAD table[256];
  EnterCriticalSection(&image->lock);
  // Locked because colourTable may select the bitmap into a DC.
  UINT got = colourTable(image, table, std::min<UINT>(count, 256));
  LeaveCriticalSection(&image->lock);
  if (got == 0) {
    Win32Error_SetError(&error, HVL_ERROR_FAILED, u"Unable to get DIB color table");
    HVL_REPORT(env, "Image_GetIndexedPalette", error);
    return;
  }
  // Arrays shorter than the palette take what fits.
  jbyte r[256], g[256], b[256];
  for (UINT i = 0; i < got; ++i) {
    r[i] = static_cast<jbyte>(table[i].rgbRed);
    g[i] = static_cast<jbyte>(table[i].rgbGreen);
    b[i] = static_cast<jbyte>(table[i].rgbBlue);
  }
  if (reds) env->SetByteArrayRegion(reds, 0, std::min<jsize>(got, env->GetArrayLength(reds)), r);
  if (greens) env->SetByteArrayRegion(greens, 0, std::min<jsize>(got, env->GetArrayLength(greens)), g);
  if (blues) env->SetByteArrayRegion(blues, 0, std::min<jsize>(got, env->GetArrayLength(blues)), b);
}

IMAGE_NATIVE(jintArray, eswt, GetPixelsHighColor)(JNIEnv* env, jclass, jint handle) {
  Image* image = hvlImageOrReport(env, handle, "Image_GetPixelsHighColor");
  if (!image) return nullptr;
  ErrorState error{};
  Pixels p;
  if (!image->direct || !pixelsOf(image, p)) {
    Win32Error_SetError(&error, HVL_ERROR_FAILED, u"Pixels High color invalid on indexed color image");
    HVL_REPORT(env, "Image_GetPixelsHighColor", error);
    return nullptr;
  }
  std::vector<jint> out(static_cast<size_t>(p.width) * p.height);
  EnterCriticalSection(&image->lock);
  size_t i = 0;
  for (int y = 0; y < p.height; ++y) {
    const uint8_t* row = p.bits + static_cast<size_t>(y) * p.stride;
    for (int x = 0; x < p.width; ++x, ++i) {
      // A 32-bit pixel is read as a little-endian word: blue, green, red, alpha give 0xAARRGGBB.
      if (p.bpp == 32) {
        uint32_t v;
        std::memcpy(&v, row + 4 * x, 4);
        out[i] = static_cast<jint>(v);
      } else if (p.bpp == 24) {
        // Blue, green, red bytes give 0xRRGGBB.
        out[i] = row[3 * x] + row[3 * x + 1] * 256 + row[3 * x + 2] * 65536;
      } else {
        // 5-5-5 is widened back to 5-6-5 by scaling green, 31 to 63 and 15 to 30, undoing
        // NewFromIntData's packing.
        uint32_t v = row[2 * x] | (row[2 * x + 1] << 8);
        uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        out[i] = static_cast<jint>(b | ((g * 63 / 31) << 5) | (r << 11));
      }
    }
  }
  LeaveCriticalSection(&image->lock);
  jintArray result = env->NewIntArray(static_cast<jsize>(out.size()));
  if (result) env->SetIntArrayRegion(result, 0, static_cast<jsize>(out.size()), out.data());
  return result;
}

IMAGE_NATIVE(jbyteArray, eswt, GetPixelsLowColor)(JNIEnv* env, jclass, jint handle) {
  Image* image = hvlImageOrReport(env, handle, "Image_GetPixelsLowColor");
  if (!image) return nullptr;
  ErrorState error{};
  Pixels p;
  if (image->direct || !pixelsOf(image, p)) {
    Win32Error_SetError(&error, HVL_ERROR_FAILED, u"Pixels Low color invalid on direct color image");
    HVL_REPORT(env, "Image_GetPixelsLowColor", error);
    return nullptr;
  }
  // The raw rows are returned with their padding: stride times height bytes.
  jsize size = p.stride * p.height;
  jbyteArray result = env->NewByteArray(size);
  EnterCriticalSection(&image->lock);
  if (result) env->SetByteArrayRegion(result, 0, size, reinterpret_cast<const jbyte*>(p.bits));
  LeaveCriticalSection(&image->lock);
  return result;
}

namespace {

// A pixel of any depth as 0x00RRGGBB, through a memory DC for indexed and 16-bit images.
struct PixelAccess {
  // Holds the image lock for its lifetime. 24-bit pixels are read and written in memory; other
  // depths go through a memory DC holding the bitmap, released from its holder until destruction.
  Image* image;
  Pixels p;
  HDC dc = nullptr;
  HGDIOBJ old = nullptr;
  explicit PixelAccess(Image* i) : image(i) {
    EnterCriticalSection(&image->lock);
    // If pixelsOf fails, p stays zero: bpp 0 takes the DC path, and inside is false because bits
    // is null.
    pixelsOf(image, p);
    if (p.bpp != 24) {
      hvlImageRelease(image);
      dc = CreateCompatibleDC(nullptr);
      old = SelectObject(dc, image->bitmap);
    }
  }
  ~PixelAccess() {
    if (dc) {
      SelectObject(dc, old);
      DeleteDC(dc);
      hvlImageRestore(image);
    }
    LeaveCriticalSection(&image->lock);
  }
  bool inside(int x, int y) const { return p.bits && x >= 0 && y >= 0 && x < p.width && y < p.height; }
  uint32_t get(int x, int y) const {
    if (!dc) {
      const uint8_t* q = p.bits + static_cast<size_t>(y) * p.stride + 3 * x;
      // Blue, green, red bytes give 0xRRGGBB.
      return (q[2] << 16) | (q[1] << 8) | q[0];
    }
    COLORREF c = GetPixel(dc, x, y);
    return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
  }
  void set(int x, int y, uint32_t rgb) {
    if (!dc) {
      uint8_t* q = p.bits + static_cast<size_t>(y) * p.stride + 3 * x;
      q[0] = static_cast<uint8_t>(rgb);
      q[1] = static_cast<uint8_t>(rgb >> 8);
      q[2] = static_cast<uint8_t>(rgb >> 16);
      return;
    }
    SetPixel(dc, x, y, RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
  }
};

}  // namespace

IMAGE_NATIVE(void, r7tx, GetRGB)(JNIEnv* env, jclass, jint handle, jint x, jint y, jint width, jint height,
                                 jint offset, jint scan, jintArray out) {
  // A null array or an empty region returns before the handle is checked, so nothing is reported.
  if (!out || width <= 0 || height <= 0) return;
  Image* image = hvlImageOrReport(env, handle, "Image_GetRGB");
  if (!image) return;
  jsize length = env->GetArrayLength(out);
  // The elements are released with mode 0 at the end, which copies them back and frees them.
  jint* values = env->GetIntArrayElements(out, nullptr);
  if (!values) return;
  {
    PixelAccess access(image);
    // Only the part of the region on the image is visited, worked out in 64 bits.
    long long fromI = std::max(0LL, -static_cast<long long>(x)), fromJ = std::max(0LL, -static_cast<long long>(y));
    long long toI = std::min<long long>(width, static_cast<long long>(access.p.width) - x);
    long long toJ = std::min<long long>(height, static_cast<long long>(access.p.height) - y);
    for (long long j = fromJ; access.p.bits && j < toJ; ++j) {
      for (long long i = fromI; i < toI; ++i) {
        long long k = static_cast<long long>(offset) + j * scan + i;
        // Indices outside the array are skipped, so offset and scan cannot write past it.
        if (k < 0 || k >= length) continue;
        int px = static_cast<int>(x + i), py = static_cast<int>(y + j);
        // Alpha is set to 0xFF for every pixel returned.
        values[k] = static_cast<jint>(0xFF000000u | access.get(px, py));
      }
    }
  }
  env->ReleaseIntArrayElements(out, values, 0);
}

IMAGE_NATIVE(void, eswt, SetRGB)(JNIEnv* env, jclass, jint handle, jint x, jint y, jint colour) {
  Image* image = hvlImageOrReport(env, handle, "Image_SetRGB");
  if (!image) return;
  PixelAccess access(image);
  // Only pixels inside the image are written, and the colour's top byte is dropped.
  if (access.inside(x, y)) access.set(x, y, static_cast<uint32_t>(colour) & 0xFFFFFF);
}

// Images: the record of an off-screen picture in a top-down DIB section, and the PNG, JPEG and
// GIF decoders behind the image natives. Each decoder reads from a file or from memory and
// answers a top-down DIB section, or null with the error filled. Images are drawn by the
// graphics part; nothing here knows drawing contexts.
#pragma once

#include <cstdio>

#include "frame/hvl.h"

// Marks an image from its creation to its disposal, so that a native handed the handle of a
// disposed image can tell.
const uint32_t hvlImageLiveMark = 0x494D4147u;

struct Image {
  uint32_t live;        // hvlImageLiveMark while the image lives
  HBITMAP bitmap;       // a top-down DIB section
  HDC holder;           // the DC the bitmap is selected into, or null
  HGDIOBJ displaced;    // what selecting the bitmap into the holder displaced
  int32_t direct;       // 1: 16, 24 or 32 bits per pixel; 0: indexed
  int32_t transparentIndex;
  int32_t transparentColour;  // 0x00BBGGRR or -1
  CRITICAL_SECTION lock;
};

// Makes an image record for the bitmap (deleting the bitmap when the record cannot be made).
Image* hvlImageNew(HBITMAP bitmap, int32_t direct, int32_t transparentIndex, int32_t transparentColour,
                   ErrorState* error);
// The image a handle names, or null when the handle is 0 or names a disposed image.
Image* hvlLiveImage(jint handle);
// The same for a native: null with the toolkit's invalid-argument failure reported under the
// native's name.
Image* hvlImageOrReport(JNIEnv* env, jint handle, const char* name);
HVL_EXPORT void _Image_GetSize(Image* image, jint* width, jint* height, ErrorState* error);
// The bitmap's description; false when it cannot be read.
bool hvlImageInfo(Image* image, DIBSECTION& info);
// Takes the bitmap out of its holder (under the image's lock) and puts it back.
void hvlImageRelease(Image* image);
void hvlImageRestore(Image* image);

// ---- Decoders ----------------------------------------------------------------------------------------

struct DecodeSource {
  FILE* file;           // read from here when set (the caller opens and closes it)
  const uint8_t* data;  // else from this memory
  size_t length;
  size_t position;
};

struct Decoded {
  HBITMAP bitmap;
  int32_t direct;
  int32_t transparentIndex;
  int32_t transparentColour;
};

// For a file the PNG decoder starts after the 8 signature bytes, which the caller has read.
bool hvlDecodePng(DecodeSource& source, Decoded& out, ErrorState* error);
bool hvlDecodeJpeg(DecodeSource& source, Decoded& out, ErrorState* error);
bool hvlDecodeGif(DecodeSource& source, Decoded& out, ErrorState* error);

// The largest image the decoders make: sides the device's bitmaps can have, and pixels of at
// most 64 MB. The size a header declares is checked before anything of that size is allocated,
// and the decoding libraries' own memory is bounded by the same budget.
const uint32_t hvlImageSideLimit = 32767;
const uint64_t hvlImageByteLimit = uint64_t(64) << 20;

// True when an image of the size and depth fits; else false, with the error -4
// "Image too large: <width> x <height>".
bool hvlImageSizeAllowed(uint64_t width, uint64_t height, int bits, ErrorState* error);

// A top-down DIB section; `table` holds `colours` entries for indexed depths.
HBITMAP hvlCreateDib(int width, int height, int bits, const RGBQUAD* table, int colours, uint8_t** pixels);

// An image from encoded data, or from a file (the format told by the signature).
HVL_EXPORT Image* hvlImageDecode(const uint8_t* data, size_t length, ErrorState* error);
HVL_EXPORT Image* hvlImageDecodeFile(const WCHAR* path, ErrorState* error);

// The PNG, JPEG and GIF decoders behind the image natives. Each reads from a file or from
// memory and answers a top-down DIB section, or null with the error filled.
#pragma once

#include <cstdio>

#include "../graphics/graphics.h"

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

// A top-down DIB section; `table` holds `colours` entries for indexed depths.
HBITMAP hvlCreateDib(int width, int height, int bits, const RGBQUAD* table, int colours, uint8_t** pixels);

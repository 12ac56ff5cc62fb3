// Graphics contexts and images: the two records that drawing shares between the graphics
// natives, the image natives and the controls that hand out contexts.
#pragma once

#include "../frame/hvl.h"

struct Image;
struct Graphics;
typedef void (*GraphicsOperation)(Graphics* gc);

// The pen a context draws outlines with, as last created.
struct PenDescription {
  int32_t style;
  int32_t width;
  COLORREF colour;
};

struct Graphics {
  HDC dc;
  HGDIOBJ initialPen;    // what the DC held before the context's first own pen, or null
  HGDIOBJ initialBrush;  // likewise for brushes
  Image* image;          // the image drawn into, or null for a control's context
  RECT baseClip;
  PenDescription pen;
  GraphicsOperation begin;  // called first by every drawing native
  GraphicsOperation end;    // called last
};

struct Image {
  HBITMAP bitmap;       // a top-down DIB section
  HDC holder;           // the DC the bitmap is selected into, or null
  HGDIOBJ displaced;    // what selecting the bitmap into the holder displaced
  int32_t direct;       // 1: 16, 24 or 32 bits per pixel; 0: indexed
  int32_t transparentIndex;
  int32_t transparentColour;  // 0x00BBGGRR or -1
  CRITICAL_SECTION lock;
};

// Makes a context on the DC (a control's or an image's memory DC) with the base clip.
HVL_EXPORT Graphics* hvlGraphicsNew(HDC dc, Image* image, const RECT& baseClip, ErrorState* error);

// Makes an image record for the bitmap (deleting the bitmap when the record cannot be made).
Image* hvlImageNew(HBITMAP bitmap, int32_t direct, int32_t transparentIndex, int32_t transparentColour,
                   ErrorState* error);
HVL_EXPORT void _Image_GetSize(Image* image, jint* width, jint* height, ErrorState* error);
// The bitmap's description; false when it cannot be read.
bool hvlImageInfo(Image* image, DIBSECTION& info);
// Takes the bitmap out of its holder (under the image's lock) and puts it back.
void hvlImageRelease(Image* image);
void hvlImageRestore(Image* image);

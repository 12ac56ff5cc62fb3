// Graphics: colours and fonts, and the drawing contexts that the graphics natives draw with,
// on a control's window or into an image. Every drawing context is made here.
#pragma once

#include "frame/hvl.h"

struct Image;
struct Graphics;
typedef void (*GraphicsOperation)(Graphics* gc);

struct Color {
  COLORREF colour;
  HBRUSH brush;
};

struct Font {
  HFONT font;
  TEXTMETRICW metrics;
};

HVL_EXPORT void _Font_FillInFont(LOGFONTW* font, jint size, jint style);
Color* hvlColorNew(jint red, jint green, jint blue, ErrorState* error);
Font* hvlFontFromSystemFont(HFONT font, ErrorState* error);

// The pen a context draws outlines with, as last created.
struct PenDescription {
  int32_t style;
  int32_t width;
  COLORREF colour;
};

// Marks a context from its creation to its disposal, so that a native handed the handle of a
// disposed context can tell.
const uint32_t hvlGraphicsLiveMark = 0x47524146u;

struct Graphics {
  uint32_t live;         // hvlGraphicsLiveMark while the context lives
  HDC dc;
  HGDIOBJ initialPen;    // what the DC held before the context's first own pen, or null
  HGDIOBJ initialBrush;  // likewise for brushes
  Image* image;          // the image drawn into, or null for a control's context
  RECT baseClip;
  PenDescription pen;
  GraphicsOperation begin;  // called first by every drawing native
  GraphicsOperation end;    // called last
};

// Makes a context on the DC (a control's or an image's memory DC) with the base clip.
HVL_EXPORT Graphics* hvlGraphicsNew(HDC dc, Image* image, const RECT& baseClip, ErrorState* error);
// Makes a context that draws into the image, on a memory DC of its own.
Graphics* hvlImageGraphicsNew(Image* image, ErrorState* error);
// The context a handle names, or null when the handle is 0 or names a disposed context.
Graphics* hvlLiveGraphics(jint handle);

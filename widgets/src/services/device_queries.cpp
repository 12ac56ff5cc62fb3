// Queries about the screen device: bounds, resolution, depth and palette, accelerated memory
// and the typefaces (copying the screen is not available).
#include <initializer_list>
#include <string>
#include <vector>

#include "frame/hvl.h"
#include "wingdi.h"

namespace {

// The screen's device context for one query, released by the destructor.
struct ScreenContext {
  // Null when the screen's context can't be had; each query below checks it before using it.
  HDC dc;
  ScreenContext() : dc(GetDC(nullptr)) {}
  ~ScreenContext() {
    if (dc) ReleaseDC(nullptr, dc);
  }
  // Copying is deleted so the context is released exactly once.
  ScreenContext(const ScreenContext&) = delete;
  ScreenContext& operator=(const ScreenContext&) = delete;
};

// Reports the last system error under the native's name; callers then return their empty value.
void noScreen(JNIEnv* env, const char* nativeName) {
  ErrorState error{};
  Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Cannot get DC for handle");
  HVL_REPORT(env, nativeName, error);
}

// Bits per pixel times planes; 8 bits on 1 plane give 8.
int depthOf(HDC dc) { return GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES); }

// Copies values into a new Java int array in order; returns null when the array can't be made, and
// NewIntArray then leaves an exception pending.
jintArray intArray(JNIEnv* env, std::initializer_list<jint> values) {
  jintArray array = env->NewIntArray(static_cast<jsize>(values.size()));
  if (array) env->SetIntArrayRegion(array, 0, static_cast<jsize>(values.size()), values.begin());
  return array;
}

}  // namespace

#define ESWT_NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_com_zel_hvl_eswt_OS_##name
#define R7TX_NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_com_zel_hvl_r7tx_OS_##name

R7TX_NATIVE(jintArray, Device_1GetBounds)(JNIEnv* env, jclass, jint) {
  ScreenContext screen;
  if (!screen.dc) {
    noScreen(env, "Device_GetBounds");
    return nullptr;
  }
  // The bounds always start at the origin: 0, 0, then width and height in pixels.
  return intArray(env, {0, 0, GetDeviceCaps(screen.dc, HORZRES), GetDeviceCaps(screen.dc, VERTRES)});
}

ESWT_NATIVE(jintArray, Device_1GetDPI)(JNIEnv* env, jclass, jint) {
  ScreenContext screen;
  if (!screen.dc) {
    noScreen(env, "Device_GetDPI");
    return nullptr;
  }
  // Logical pixels per inch, horizontal first.
  return intArray(env, {GetDeviceCaps(screen.dc, LOGPIXELSX), GetDeviceCaps(screen.dc, LOGPIXELSY)});
}

ESWT_NATIVE(jint, Device_1GetDepth)(JNIEnv* env, jclass, jint) {
  ScreenContext screen;
  if (!screen.dc) {
    noScreen(env, "Device_GetDepth");
    return 0;
  }
  return depthOf(screen.dc);
}

ESWT_NATIVE(jboolean, Device_1IsDirect)(JNIEnv* env, jclass, jint) {
  ScreenContext screen;
  if (!screen.dc) {
    noScreen(env, "Device_IsDirect");
    return JNI_FALSE;
  }
  // Any depth above 8 counts as direct colour: 16 is direct, 8 is indexed.
  return depthOf(screen.dc) > 8 ? JNI_TRUE : JNI_FALSE;
}

ESWT_NATIVE(jintArray, Device_1GetDirectPaletteMasks)(JNIEnv* env, jclass, jint) {
  ScreenContext screen;
  if (!screen.dc) {
    noScreen(env, "Device_GetDirectPaletteMasks");
    return nullptr;
  }
  // Masks come as red, green, blue, alpha; depth 16 gives 5-6-5 masks, and any depth not listed
  // gives four zeros.
  switch (depthOf(screen.dc)) {
    case 16: return intArray(env, {0xF800, 0x07E0, 0x001F, 0});
    case 24: return intArray(env, {0xFF0000, 0xFF00, 0xFF, 0});
    case 32: return intArray(env, {0xFF0000, 0xFF00, 0xFF, static_cast<jint>(0xFF000000u)});
    default: return intArray(env, {0, 0, 0, 0});
  }
}

// Always reports no accelerated memory.
ESWT_NATIVE(jint, Device_1GetAvailableAcceleratedMemory)(JNIEnv*, jclass, jint) { return 0; }

ESWT_NATIVE(void, Device_1CopyArea)(JNIEnv* env, jclass, jint, jint, jint, jint, jint, jint) {
  ErrorState error{};
  // Always reports not available; nothing is copied.
  Win32Error_SetError(&error, HVL_ERROR_NOT_AVAILABLE, nullptr);
  HVL_REPORT(env, "Device_CopyArea", error);
}

ESWT_NATIVE(void, Device_1GetIndexedPalette)(JNIEnv* env, jclass, jint, jbyteArray red, jbyteArray green,
                                              jbyteArray blue) {
  ErrorState error{};
  ScreenContext screen;
  if (!screen.dc) {
    noScreen(env, "Device_GetIndexedPalette");
    return;
  }
  int depth = depthOf(screen.dc);
  if (depth <= 0 || depth > 16) {
    // Deeper screens have no system palette, and asking for 2^24 or 2^32 entries would
    // exhaust memory (or overflow the count) before the system could say so.
    Win32Error_SetError(&error, HVL_ERROR_FAILED, u"Unable to retrieve system palette entries");
    HVL_REPORT(env, "Device_GetIndexedPalette", error);
    return;
  }
  // Depth is 1 to 16 here, so the count runs from 2 to 65536; depth 8 asks for 256 entries.
  UINT count = 1u << depth;
  std::vector<PALETTEENTRY> entries(count);
  // A zero return means no entries were read, so failure is reported and no array is touched.
  if (GetSystemPaletteEntries(screen.dc, 0, count, entries.data()) == 0) {
    Win32Error_SetError(&error, HVL_ERROR_FAILED, u"Unable to retrieve system palette entries");
    HVL_REPORT(env, "Device_GetIndexedPalette", error);
    return;
  }
  jbyteArray arrays[3] = {red, green, blue};
  for (int channel = 0; channel < 3; ++channel) {
    // A null array skips its channel; the other channels are still filled.
    if (!arrays[channel]) continue;
    jsize length = env->GetArrayLength(arrays[channel]);
    // The whole array is read first so bytes past the palette count keep their values when it is
    // written back; a 300-byte array on an 8-bit screen gets 256 entries and keeps its last 44
    // bytes.
    std::vector<jbyte> bytes(static_cast<size_t>(length));
    env->GetByteArrayRegion(arrays[channel], 0, length, bytes.data());
    for (jsize i = 0; i < length && static_cast<UINT>(i) < count; ++i) {
      const PALETTEENTRY& e = entries[static_cast<size_t>(i)];
      bytes[static_cast<size_t>(i)] = static_cast<jbyte>(channel == 0 ? e.peRed : channel == 1 ? e.peGreen : e.peBlue);
    }
    env->SetByteArrayRegion(arrays[channel], 0, length, bytes.data());
  }
}

namespace {

// Passed to both callbacks through the LPARAM: the filter, the family names of the first pass,
// then the face names found within each family.
struct TypefaceSearch {
  bool scalable;
  std::vector<std::u16string> families;
  std::vector<std::u16string> faces;
};

// Scalable means the raster bit is clear; raster fonts match only when scalable is false.
bool typeMatches(DWORD type, bool scalable) { return scalable ? (type & RASTER_FONTTYPE) == 0 : (type & RASTER_FONTTYPE) != 0; }

int collectFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM data) {
  auto* search = reinterpret_cast<TypefaceSearch*>(data);
  if (typeMatches(type, search->scalable)) search->families.emplace_back(font->lfFaceName);
  // Returning nonzero lets the enumeration go on.
  return 1;
}

int collectFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM data) {
  auto* search = reinterpret_cast<TypefaceSearch*>(data);
  if (typeMatches(type, search->scalable)) search->faces.emplace_back(font->lfFaceName);
  return 1;
}

}  // namespace

R7TX_NATIVE(jobjectArray, Device_1GetTypefaces)(JNIEnv* env, jclass, jint, jboolean scalable) {
  ScreenContext screen;
  if (!screen.dc) {
    noScreen(env, "Device_GetTypefaces");
    return nullptr;
  }
  TypefaceSearch search{scalable != JNI_FALSE, {}, {}};
  // With no name the first pass lists one font per family; the second pass lists the fonts within
  // each family, and only those face names are returned.
  EnumFontFamiliesW(screen.dc, nullptr, collectFamily, reinterpret_cast<LPARAM>(&search));
  for (const std::u16string& family : search.families)
    EnumFontFamiliesW(screen.dc, family.c_str(), collectFace, reinterpret_cast<LPARAM>(&search));
  std::vector<const WCHAR*> texts;
  for (const std::u16string& face : search.faces) texts.push_back(face.c_str());
  // The null entry marks the end of the list for convertToJavaStringArray.
  texts.push_back(nullptr);
  return convertToJavaStringArray(env, texts.data());
}

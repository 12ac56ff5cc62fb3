// Single system services behind natives: the text clipboard, system cursors and the queries
// about the screen device.
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "frame/hvl.h"
#include "wingdi.h"

namespace {

// The screen's device context for one query, released by the destructor.
struct ScreenContext {
  // Null when the screen's context is unavailable; each device query tests it before any other
  // call.
  HDC dc;
  ScreenContext() : dc(GetDC(nullptr)) {}
  ~ScreenContext() {
    if (dc) ReleaseDC(nullptr, dc);
  }
  // Without a copy the destructor runs once per context obtained.
  ScreenContext(const ScreenContext&) = delete;
  ScreenContext& operator=(const ScreenContext&) = delete;
};

// Reports GetLastError under the given native name; the caller returns its empty value next.
void noScreen(JNIEnv* env, const char* nativeName) {
  ErrorState error{};
  Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Cannot get DC for handle");
  HVL_REPORT(env, nativeName, error);
}

// Depth as bits per pixel times planes; 16 bits on 1 plane give 16.
int depthOf(HDC dc) { return GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES); }

// Builds a Java int array from values in order, or returns null when NewIntArray fails and leaves
// its exception pending.
jintArray intArray(JNIEnv* env, std::initializer_list<jint> values) {
  jintArray array = env->NewIntArray(static_cast<jsize>(values.size()));
  if (array) env->SetIntArrayRegion(array, 0, static_cast<jsize>(values.size()), values.begin());
  return array;
}

}  // namespace

#define ESWT_NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_com_zel_hvl_eswt_OS_##name
#define R7TX_NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_com_zel_hvl_r7tx_OS_##name

// ---- Clipboard ---------------------------------------------------------------------------------------

ESWT_NATIVE(jstring, Clipboard_1GetText)(JNIEnv* env, jclass, jint, jint) {
  // Gives the clipboard's Unicode text as a Java string; null when no text is there, opening fails
  // or closing fails.
  ErrorState error{};
  // Done before opening, so a clipboard without text returns null quietly.
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return nullptr;
  if (!OpenClipboard(nullptr)) {
    Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unabled to open clipboard");
    HVL_REPORT(env, "Clipboard_GetText", error);
    return nullptr;
  }
  jstring result = nullptr;
  // The clipboard still owns the returned data, so it is only read here.
  auto* text = static_cast<const WCHAR*>(GetClipboardData(CF_UNICODETEXT));
  if (!text) {
    Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to copy text from clipboard");
  } else {
    result = convertToJavaString(env, text);
    // An out-of-memory error is recorded only when no Java exception already explains the null
    // result.
    if (!result && !env->ExceptionCheck())
      Win32Error_SetError(&error, HVL_ERROR_NO_MEMORY, u"Cannot create copy of global string");
  }
  // A failed close reports both errors and drops any string already made.
  if (!CloseClipboard()) {
    ErrorState closing{};
    Win32Error_SetError(&closing, static_cast<jint>(GetLastError()), u"Unable to close the clipboard");
    HVL_REPORT(env, "Clipboard_GetText", error);
    HVL_REPORT(env, "Clipboard_GetText", closing);
    return nullptr;
  }
  HVL_REPORT(env, "Clipboard_GetText", error);
  return result;
}

// Puts the text on the clipboard after emptying it; a null Java string puts an empty text.
ESWT_NATIVE(void, Clipboard_1SetText)(JNIEnv* env, jclass, jstring text) {
  ErrorState error{};
  JavaText t{};
  hvlJavaTextOpen(t, env, text);
  if (t.failed) return;
  const WCHAR* value = t.text ? t.text : u"";
  if (!OpenClipboard(nullptr)) {
    Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to open the clipboard");
  } else {
    if (!EmptyClipboard()) {
      Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to empty the clipboard");
    } else {
      // Terminator excluded, so the block takes length + 1 units; "abc" needs 8 bytes.
      size_t length = std::char_traits<char16_t>::length(value);
      HLOCAL block = LocalAlloc(LMEM_MOVEABLE, (length + 1) * sizeof(WCHAR));
      if (!block) {
        Win32Error_SetError(&error, HVL_ERROR_NO_MEMORY, u"Unable to allocate global copy of text");
      } else {
        std::memcpy(LocalLock(block), value, (length + 1) * sizeof(WCHAR));
        LocalUnlock(block);
        // The clipboard takes the block when the call succeeds; a refused block is freed here.
        if (!SetClipboardData(CF_UNICODETEXT, block)) {
          Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to set text in clipboard");
          LocalFree(block);  // refused: still ours
        }
      }
    }
    // Only a first failure is recorded, so an earlier error isn't replaced by the closing one.
    if (!CloseClipboard() && !error.code)
      Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to close the clipboard");
  }
  hvlJavaTextClose(t);
  HVL_REPORT(env, "Clipboard_SetText", error);
}

// ---- Cursors -----------------------------------------------------------------------------------------

ESWT_NATIVE(jint, Cursor_1New)(JNIEnv* env, jclass, jint, jint type) {
  // The type indexes this table to pick a shared system cursor; 0 entries and types outside 0 to
  // 13 return a null handle without any report.
  static const uintptr_t ids[] = {0,     32512, 32515, 32513, 32514, 32645, 32644, 32645,
                                  32644, 32643, 32642, 32643, 32642, 32649};
  uintptr_t id = type >= 0 && type < static_cast<jint>(sizeof ids / sizeof ids[0]) ? ids[type] : 0;
  if (!id) return 0;
  HCURSOR cursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(id));
  // Only type 13 reports a failed load; others return 0 quietly.
  if (!cursor && type == 13) {
    ErrorState error{};
    Win32Error_SetError(&error, HVL_ERROR_FAILED, u"Unable to create cursor in WinCE");
    HVL_REPORT(env, "Cursor_New", error);
  }
  return static_cast<jint>(reinterpret_cast<uintptr_t>(cursor));
}

// System cursors are shared: nothing to free.
ESWT_NATIVE(void, Cursor_1Dispose)(JNIEnv*, jclass, jint) {}

// ---- Device queries --------------------------------------------------------------------------------

R7TX_NATIVE(jintArray, Device_1GetBounds)(JNIEnv* env, jclass, jint) {
  // Gives x, y, width and height, with x and y always 0.
  ScreenContext screen;
  if (!screen.dc) {
    noScreen(env, "Device_GetBounds");
    return nullptr;
  }
  return intArray(env, {0, 0, GetDeviceCaps(screen.dc, HORZRES), GetDeviceCaps(screen.dc, VERTRES)});
}

ESWT_NATIVE(jintArray, Device_1GetDPI)(JNIEnv* env, jclass, jint) {
  ScreenContext screen;
  if (!screen.dc) {
    noScreen(env, "Device_GetDPI");
    return nullptr;
  }
  // Pixels per logical inch, across then down.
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
  // Depths over 8 count as direct; 24 is direct, 4 is not.
  return depthOf(screen.dc) > 8 ? JNI_TRUE : JNI_FALSE;
}

ESWT_NATIVE(jintArray, Device_1GetDirectPaletteMasks)(JNIEnv* env, jclass, jint) {
  ScreenContext screen;
  if (!screen.dc) {
    noScreen(env, "Device_GetDirectPaletteMasks");
    return nullptr;
  }
  // Red, green, blue and alpha masks; 32 bits add an alpha mask, and depths not listed give zeros.
  switch (depthOf(screen.dc)) {
    case 16: return intArray(env, {0xF800, 0x07E0, 0x001F, 0});
    case 24: return intArray(env, {0xFF0000, 0xFF00, 0xFF, 0});
    case 32: return intArray(env, {0xFF0000, 0xFF00, 0xFF, static_cast<jint>(0xFF000000u)});
    default: return intArray(env, {0, 0, 0, 0});
  }
}

ESWT_NATIVE(jint, Device_1GetAvailableAcceleratedMemory)(JNIEnv*, jclass, jint) { return 0; }

ESWT_NATIVE(void, Device_1CopyArea)(JNIEnv* env, jclass, jint, jint, jint, jint, jint, jint) {
  ErrorState error{};
  // Copying the screen always reports not available.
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
  // Depth is 1 to 16 here, so 4 bits ask for 16 entries.
  UINT count = 1u << depth;
  std::vector<PALETTEENTRY> entries(count);
  if (GetSystemPaletteEntries(screen.dc, 0, count, entries.data()) == 0) {
    Win32Error_SetError(&error, HVL_ERROR_FAILED, u"Unable to retrieve system palette entries");
    HVL_REPORT(env, "Device_GetIndexedPalette", error);
    return;
  }
  jbyteArray arrays[3] = {red, green, blue};
  for (int channel = 0; channel < 3; ++channel) {
    if (!arrays[channel]) continue;
    jsize length = env->GetArrayLength(arrays[channel]);
    std::vector<jbyte> bytes(static_cast<size_t>(length));
    // Reading first keeps the bytes beyond count when the region is written back.
    env->GetByteArrayRegion(arrays[channel], 0, length, bytes.data());
    // Fills at most the shorter of the array and the palette; a 10-byte array on a 4-bit screen
    // gets 10 of its 16 entries.
    for (jsize i = 0; i < length && static_cast<UINT>(i) < count; ++i) {
      const PALETTEENTRY& e = entries[static_cast<size_t>(i)];
      bytes[static_cast<size_t>(i)] = static_cast<jbyte>(channel == 0 ? e.peRed : channel == 1 ? e.peGreen : e.peBlue);
    }
    env->SetByteArrayRegion(arrays[channel], 0, length, bytes.data());
  }
}

namespace {

// Shared with the callbacks through the LPARAM: the filter, the families of the first pass, the
// faces of the second.
struct TypefaceSearch {
  bool scalable;
  std::vector<std::u16string> families;
  std::vector<std::u16string> faces;
};

// Scalable means any font without the raster bit.
bool typeMatches(DWORD type, bool scalable) { return scalable ? (type & RASTER_FONTTYPE) == 0 : (type & RASTER_FONTTYPE) != 0; }

int collectFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM data) {
  auto* search = reinterpret_cast<TypefaceSearch*>(data);
  if (typeMatches(type, search->scalable)) search->families.emplace_back(font->lfFaceName);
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
  // The first pass collects family names; each family is then enumerated for its faces, and only
  // the faces are returned.
  EnumFontFamiliesW(screen.dc, nullptr, collectFamily, reinterpret_cast<LPARAM>(&search));
  for (const std::u16string& family : search.families)
    EnumFontFamiliesW(screen.dc, family.c_str(), collectFace, reinterpret_cast<LPARAM>(&search));
  std::vector<const WCHAR*> texts;
  for (const std::u16string& face : search.faces) texts.push_back(face.c_str());
  // The null ends the list for the converter.
  texts.push_back(nullptr);
  return convertToJavaStringArray(env, texts.data());
}

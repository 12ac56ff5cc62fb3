// Message boxes: a headless device has no one to answer them.
#include <cstdio>

#include "vork/text.h"
#include "winuser.h"

using namespace vork;

// A message box is written to the error stream and answered OK at once.
int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT) {
  std::fprintf(stderr, "%s: %s\n", utf8FromUtf16(caption ? caption : u"Error").c_str(),
               utf8FromUtf16(text ? text : u"").c_str());
  std::fflush(stderr);
  return IDOK;
}

// Soak: 10,000 create / dispose cycles of controls of each system class, of an image decoded
// from a small PNG, and of a memory DC with a bitmap. Prints the descriptors, threads, GDI
// objects and resident memory before and after; fails when a cycle fails or descriptors,
// threads or GDI objects were left behind.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "controls/controls.h"
#include "display/display.h"
#include "images/images.h"
#include "process_figures.h"
#include "vork/control.h"
#include "support/widget_lifecycle.h"
#include "vork/window_control.h"

namespace {

const char16_t* const kClasses[] = {u"STATIC", u"BUTTON", u"EDIT", u"LISTBOX", u"COMBOBOX", u"SCROLLBAR"};

bool cycle(Control* parent) {
  bool ok = true;
  for (const char16_t* className : kClasses) {
    ErrorState error{};
    Control* control = _Control_New(className, sizeof(Control), nullptr, parent, 0, WS_CHILD | WS_VISIBLE, 0, &error);
    if (!control) {
      ok = false;
      continue;
    }
    Java_com_zel_hvl_r7tx_OS_Widget_1Dispose(nullptr, nullptr, hvlHandle(control));
  }
  ErrorState error{};
  Image* image = hvlImageDecode(PNG, sizeof PNG, &error);
  if (image) Java_com_zel_hvl_r7tx_OS_Image_1Dispose(nullptr, nullptr, hvlHandle(image)); else ok = false;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateBitmap(16, 16, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  ok = ok && dc && bitmap && PatBlt(dc, 0, 0, 16, 16, WHITENESS);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int cycles = argc > 1 ? std::atoi(argv[1]) : 10000;
  char root[] = "/tmp/controls-soak-XXXXXX";
  if (!mkdtemp(root)) return 2;
  VorkControl_SetDeviceRoot(root);
  Display* display = hvlRecord<Display>(Java_com_zel_hvl_r7tx_OS_Display_1New(nullptr, nullptr));
  if (!display) return 2;
  Control* parent = newParentControl(display, u"SoakParent");
  if (!cycle(parent)) return 1;  // what the first cycle sets up for good is in the first figures
  vorktest::ProcessFigures before = vorktest::processFigures();
  int gdiBefore = VorkControl_GdiObjectCount();
  vorktest::printFigures("before", before);
  std::printf("        GDI objects %d\n", gdiBefore);
  int failed = 0;
  for (int i = 0; i < cycles; ++i) failed += cycle(parent) ? 0 : 1;
  vorktest::ProcessFigures after = vorktest::processFigures();
  int gdiAfter = VorkControl_GdiObjectCount();
  vorktest::printFigures("after", after);
  std::printf("        GDI objects %d\n", gdiAfter);
  std::printf("%d cycles, %d failed; resident memory after/before %.3f\n", cycles, failed,
              vorktest::residentRatio(after, before));
  disposeParentControl(parent);
  Java_com_zel_hvl_r7tx_OS_Device_1Dispose(nullptr, nullptr, hvlHandle(display));
  std::string command = "rm -rf '" + std::string(root) + "'";
  (void)std::system(command.c_str());
  return failed == 0 && gdiAfter <= gdiBefore && after.descriptors <= before.descriptors &&
                 after.threads <= before.threads
             ? 0
             : 1;
}

// Q7Launcher_win32: the desktop launcher.
#include "crt.h"
#include "launcher.h"

// Runs the shared launcher with the desktop build's settings.
static int launcherMain(int argc, WCHAR** argv) {
  // Supplies the English framework-failure text and a properties path with no leading backslash.
  // The three null entries leave out the database restore and the prepare and restore steps that
  // the handheld build passes.
  static const LauncherBuild desktop = {
      u"Serious mistake by the MFC initialization\n",
      u"config\\gps.properties",
      false,
      nullptr,
      nullptr,
      nullptr,
  };
  return runLauncher(argc, argv, desktop);
}

int main(int argc, char** argv) { return crt::runWideMain(argc, argv, launcherMain); }

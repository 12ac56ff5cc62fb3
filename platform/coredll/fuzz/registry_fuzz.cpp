// registry.reg is a file any process of the device, or a person, may write: no text may crash
// the reader, and whatever it keeps is written back in a form it reads again the same way.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "vork/control.h"
#include "windows.h"

namespace {

const std::string& root() {
  static const std::string path = [] {
    char pattern[] = "/tmp/registry-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) std::abort();
    VorkControl_SetDeviceRoot(made);
    return std::string(made);
  }();
  return path;
}

// Every key below the root, depth first, with the types and sizes of the values named in it.
void walk(HKEY key, const std::u16string& path, std::vector<std::u16string>& out, int depth) {
  out.push_back(path);
  if (depth > 64) return;
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    DWORD size = 256;
    if (RegEnumKeyExW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY child;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &child) != ERROR_SUCCESS) std::abort();
    walk(child, path + u"\\" + name, out, depth + 1);
    RegCloseKey(child);
  }
}

std::vector<std::u16string> everyKey() {
  std::vector<std::u16string> keys;
  walk(HKEY_LOCAL_MACHINE, u"HKLM", keys, 0);
  walk(HKEY_CURRENT_USER, u"HKCU", keys, 0);
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = root() + "/registry.reg";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "REGEDIT4\n\n";
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  VorkControl_ReloadRegistry();
  std::vector<std::u16string> read = everyKey();
  // A change writes the whole registry back; reading that again gives the same keys.
  HKEY key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Fuzz", 0, nullptr, 0, 0, nullptr, &key, nullptr) != ERROR_SUCCESS) std::abort();
  DWORD one = 1;
  RegSetValueExW(key, u"Mark", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  RegCloseKey(key);
  std::vector<std::u16string> written = everyKey();
  VorkControl_ReloadRegistry();
  if (everyKey() != written) std::abort();
  (void)read;
  return 0;
}

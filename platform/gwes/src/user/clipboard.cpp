// The device's clipboard: Unicode text kept in a file under the device root, so that every
// process of the device sees the same clipboard. A file lock is held while a thread has the
// clipboard open; writes go to a new file that replaces the old one, so a reader never sees
// half a text.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "vork/text.h"
#include "winuser.h"

namespace {

std::mutex openLock;
bool isOpen = false;
std::thread::id openBy;
int lockFile = -1;
char16_t* handedOut = nullptr;  // GetClipboardData's block, freed on close

std::string dataFile() { return vork::deviceRoot() + "/clipboard.dat"; }

bool openedHere() {
  std::lock_guard<std::mutex> guard(openLock);
  return isOpen && openBy == std::this_thread::get_id();
}

// Reads the stored text; false when the clipboard holds none.
bool readText(std::u16string& text) {
  std::ifstream in(dataFile(), std::ios::binary);
  if (!in) return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  text.assign(bytes.size() / 2, u'\0');
  if (!text.empty()) std::memcpy(&text[0], bytes.data(), text.size() * 2);
  auto nul = text.find(u'\0');
  if (nul != std::u16string::npos) text.resize(nul);
  return true;
}

}  // namespace

void* LocalLock(HLOCAL memory) { return memory; }
BOOL LocalUnlock(HLOCAL) { return TRUE; }

BOOL OpenClipboard(HWND) {
  {
    std::lock_guard<std::mutex> guard(openLock);
    if (isOpen) {
      if (openBy == std::this_thread::get_id()) return TRUE;
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    isOpen = true;
    openBy = std::this_thread::get_id();
  }
  std::string path = vork::deviceRoot() + "/clipboard.lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || flock(fd, LOCK_EX) != 0) {
    if (fd >= 0) close(fd);
    std::lock_guard<std::mutex> guard(openLock);
    isOpen = false;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  lockFile = fd;
  return TRUE;
}

BOOL CloseClipboard() {
  if (!openedHere()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(openLock);
  std::free(handedOut);
  handedOut = nullptr;
  if (lockFile >= 0) {
    flock(lockFile, LOCK_UN);
    close(lockFile);
  }
  lockFile = -1;
  isOpen = false;
  return TRUE;
}

BOOL EmptyClipboard() {
  if (!openedHere()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  std::remove(dataFile().c_str());
  return TRUE;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  if (format != CF_UNICODETEXT) return FALSE;
  return access(dataFile().c_str(), F_OK) == 0 ? TRUE : FALSE;
}

void* SetClipboardData(UINT format, void* data) {
  if (!openedHere()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (format != CF_UNICODETEXT || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto* text = static_cast<const char16_t*>(data);
  size_t length = std::char_traits<char16_t>::length(text);
  std::string next = dataFile() + ".new";
  {
    std::ofstream out(next, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(text), static_cast<std::streamsize>(length * 2));
    if (!out) {
      SetLastError(ERROR_WRITE_FAULT);
      return nullptr;
    }
  }
  if (std::rename(next.c_str(), dataFile().c_str()) != 0) {
    std::remove(next.c_str());
    SetLastError(ERROR_WRITE_FAULT);
    return nullptr;
  }
  LocalFree(data);  // the clipboard owns the block from here
  return data;
}

void* GetClipboardData(UINT format) {
  if (!openedHere()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  std::u16string text;
  if (format != CF_UNICODETEXT || !readText(text)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  auto* block = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::memcpy(block, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  std::lock_guard<std::mutex> guard(openLock);
  std::free(handedOut);
  handedOut = block;
  return block;
}

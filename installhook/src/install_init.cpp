/*
 * Prepares the device before a package's files are copied. Install_Init moves the database folder
 * aside, reads the first start-menu link that opens to find the earlier installation directory,
 * empties that directory's configuration tree and deletes all four start-menu links.
 * installDirectoryFromLink cuts the directory out of the link's text. deleteTreeContents walks a
 * tree depth first with the find-file calls. The links have to be read before they are deleted, so
 * the order of steps inside Install_Init matters.
 */
#include "install_init.h"

#include <cstring>

#include "crt.h"

// Puts Install_Init in the library's dynamic symbol table; the library test expects it to be the
// only exported name.
#define EXPORT __attribute__((visibility("default")))

// The four places of a start-menu link of the product, the English and the German names of
// the start menu and its program folder: an 8-bit copy to open them and a wide copy to
// delete them.
static const char LinkNameTable[LINK_COUNT][LINK_SLOT_SIZE] = {
    "\\windows\\Start Menu\\user@example.com",
    "\\windows\\Start Menu\\Programs\\user@example.com",
    "\\windows\\Startmen\xDC\\user@example.com",
    "\\windows\\Startmen\xFC\\Programme\\user@example.com",
};
static const WCHAR LinkNameTableW[LINK_COUNT][LINK_SLOT_SIZE] = {
    u"\\windows\\Start Menu\\user@example.com",
    u"\\windows\\Start Menu\\Programs\\user@example.com",
    u"\\windows\\Startmen\u00DC\\user@example.com",
    u"\\windows\\Startmen\u00FC\\Programme\\user@example.com",
};

static const WCHAR DATABASE[] = u"\\vork\\database";
static const WCHAR DATABASE_SAVED[] = u"\\vork\\database_saved";

// The characters between the installation directory and the closing quote:
// "\vork\" and "Q7Launcher.exe".
static const size_t LAUNCHER_TAIL = 20;
// Skips a two-character count, the '#' and the opening quote, so "45#\"" ends at index 3.
static const size_t LINK_TEXT_START = 4;

void installDirectoryFromLink(const WCHAR* linkText, WCHAR* installDirectory) {
  installDirectory[0] = 0;
  // Texts shorter than four characters, such as "1#\"" or "", leave the directory empty.
  if (crt::wcslen(linkText) < LINK_TEXT_START) return;
  const WCHAR* quote = crt::wcschr(linkText + LINK_TEXT_START, u'"');
  if (!quote) return;
  size_t q = static_cast<size_t>(quote - linkText);
  // Below 24 the quote leaves no room for the launcher tail, and the length below would underflow.
  if (q < LINK_TEXT_START + LAUNCHER_TAIL) return;
  // For "45#\"\Program Files\VORK\vork\Q7Launcher.exe\" x" the quote is at 43, so the length is 43
  // - 4 - 20 = 19.
  size_t length = q - LINK_TEXT_START - LAUNCHER_TAIL;
  std::memcpy(installDirectory, linkText + LINK_TEXT_START, length * sizeof(WCHAR));
  installDirectory[length] = 0;
}

static void findInstallDirectory(WCHAR* installDirectory) {
  FILE* link = nullptr;
  // Table order decides: the first link that opens is read, even when its text yields no
  // directory.
  for (size_t i = 0; i < LINK_COUNT && !link; ++i) link = crt::fopen(LinkNameTable[i], "r");
  if (!link) return;
  WCHAR linkText[TEXT_BUFFER_SIZE] = {0};
  size_t stored = 0;
  for (int c = crt::fgetwc(link); c != crt::WEOF16; c = crt::fgetwc(link)) {
    // The last slot stays free for the NUL, so at most 1023 characters are read and the extracted
    // directory always fits TEXT_BUFFER_SIZE.
    if (stored >= TEXT_BUFFER_SIZE - 1) break;
    linkText[stored++] = static_cast<WCHAR>(c);
    linkText[stored] = 0;
  }
  crt::fclose(link);
  installDirectoryFromLink(linkText, installDirectory);
}

// "%ls\%ls" into a TREE_PATH_SIZE buffer; false when it does not fit (the entry is skipped).
static bool joinPath(WCHAR* path, const WCHAR* directory, const WCHAR* name) {
  return crt::snwprintf(path, TREE_PATH_SIZE, u"%ls\\%ls", directory, name) >= 0;
}

int deleteTreeContents(const WCHAR* directory) {
  WCHAR pattern[TREE_PATH_SIZE];
  // Returns 1 on every path, so callers cannot tell whether anything was deleted.
  if (crt::snwprintf(pattern, TREE_PATH_SIZE, u"%ls\\*", directory) < 0) return 1;
  WIN32_FIND_DATAW entry;
  HANDLE listing = FindFirstFileW(pattern, &entry);
  if (listing == INVALID_HANDLE_VALUE) return 1;
  do {
    // Recursing into "." or ".." would walk the same directory or its parent.
    if (crt::wcscmp(entry.cFileName, u".") == 0 || crt::wcscmp(entry.cFileName, u"..") == 0) continue;
    WCHAR path[TREE_PATH_SIZE];
    if (!joinPath(path, directory, entry.cFileName)) continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Children go first so the directory is empty when RemoveDirectoryW runs; if a child path
      // was too long and skipped, the removal fails and the directory stays.
      deleteTreeContents(path);
      RemoveDirectoryW(path);
    } else {
      DeleteFileW(path);
    }
  } while (FindNextFileW(listing, &entry));
  FindClose(listing);
  return 1;
}

static void deleteStartMenuLinks() {
  for (size_t i = 0; i < LINK_COUNT; ++i) DeleteFileW(LinkNameTableW[i]);
}

extern "C" EXPORT codeINSTALL_INIT Install_Init(HWND, BOOL, BOOL, LPCTSTR) {
  // When a saved copy already exists the move fails and both folders stay as they are.
  MoveFileW(DATABASE, DATABASE_SAVED);
  WCHAR installDirectory[TEXT_BUFFER_SIZE] = {0};
  findInstallDirectory(installDirectory);
  WCHAR configuration[TEXT_BUFFER_SIZE];
  // With no directory found this becomes "\vork\configuration" at the device root.
  if (crt::snwprintf(configuration, TEXT_BUFFER_SIZE, u"%s\\vork\\configuration", installDirectory) >= 0) {
    deleteTreeContents(configuration);
  }
  deleteStartMenuLinks();
  return codeINSTALL_INIT_CONTINUE;
}

// Common dialogs of the device: the file open and save dialogs.
#pragma once

#include "winuser.h"

#define OFN_READONLY 0x00000001u
#define OFN_OVERWRITEPROMPT 0x00000002u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_ALLOWMULTISELECT 0x00000200u
#define OFN_EXPLORER 0x00080000u
typedef UINT_PTR (*LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);
struct OPENFILENAMEW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPWSTR lpstrFile;
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
};
typedef OPENFILENAMEW* LPOPENFILENAMEW;
// A modal "FileDialog" window listing the folders (as "[name]", with "[..]" above the root)
// and files of a device folder: a path line (id 100), the list (101), the name field (102),
// OK and Cancel. Tapping or Enter on a folder opens it; OK (or Enter) takes the name typed or
// the selected file(s). The answer is TRUE when the user confirmed, with lpstrFile holding the
// device path (nFileOffset at the name) or, for several files of a multiple selection, the
// folder with its trailing backslash, a NUL and the names each ended by a NUL, then a NUL.
// FALSE for a cancel (last error 0) or for a bad description or file buffer text (87).
BOOL GetOpenFileNameW(LPOPENFILENAMEW description);
BOOL GetSaveFileNameW(LPOPENFILENAMEW description);

// The file open and save dialogs: real modal windows over the device's folders and files.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "commdlg.h"
#include "controls/controls.h"
#include "vork/text.h"
#include "wingdi.h"

namespace {

// Child ids by which the dialog procedure and confirmChoice find the path label, the list and the
// name field.
const int idPath = 100;
const int idList = 101;
const int idName = 102;

// Lives on runFileDialog's stack and is reached through the window's GWL_USERDATA; `done` ends the
// modal loop, and `confirmed` makes the call answer TRUE.
struct DialogState {
  OPENFILENAMEW* description;
  bool save;
  bool multiple;
  std::u16string folder;  // device path without trailing backslash ("" is the root)
  bool done;
  bool confirmed;
  HWND window;
};

bool isFolder(const std::u16string& devicePath) {
  struct stat info {};
  return stat(vork::hostPath(devicePath.empty() ? u"\\" : devicePath).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Folders show bracketed and sorted ahead of the sorted files, with "[..]" first except at the
// root. A folder that cannot be opened leaves the list empty, but the path label still shows it,
// with a trailing backslash.
void fillList(DialogState& state) {
  HWND list = GetDlgItem(state.window, idList);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  std::vector<std::u16string> folders, files;
  std::string host = vork::hostPath(state.folder.empty() ? u"\\" : state.folder);
  if (DIR* dir = opendir(host.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::u16string device = vork::utf16FromUtf8(name);
      if (isFolder(state.folder + u"\\" + device)) {
        folders.push_back(u"[" + device + u"]");
      } else {
        files.push_back(device);
      }
    }
    closedir(dir);
  }
  std::sort(folders.begin(), folders.end());
  std::sort(files.begin(), files.end());
  if (!state.folder.empty()) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"[..]"));
  for (auto& f : folders) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.c_str()));
  for (auto& f : files) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.c_str()));
  std::u16string shown = state.folder.empty() ? u"\\" : state.folder + u"\\";
  SetWindowTextW(GetDlgItem(state.window, idPath), shown.c_str());
}

std::u16string itemText(HWND list, int index) {
  int length = static_cast<int>(SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0));
  if (length < 0) return u"";
  // One more slot than the length, for the terminator LB_GETTEXT writes; LB_ERR (negative) gives
  // an empty string.
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&text[0]));
  text.resize(static_cast<size_t>(length));
  return text;
}

void openFolder(DialogState& state, const std::u16string& name) {
  // ".." drops the last part: "\docs\old" becomes "\docs", and "\docs" becomes "" (the root).
  if (name == u"..") {
    auto cut = state.folder.rfind(u'\\');
    state.folder = cut == std::u16string::npos ? u"" : state.folder.substr(0, cut);
  } else {
    state.folder += u"\\" + name;
  }
  SetWindowTextW(GetDlgItem(state.window, idName), u"");
  fillList(state);
}

// Writes the result into the caller's buffer; false when it does not fit.
bool deliver(DialogState& state, const std::vector<std::u16string>& names) {
  OPENFILENAMEW* d = state.description;
  std::u16string folder = state.folder + u"\\";
  std::u16string result;
  size_t offset;
  // One name: the full path with a terminator, nFileOffset at the name. For folder "\docs" and
  // "a.txt", the result is "\docs\a.txt" with offset 6 and extension 8.
  if (names.size() == 1) {
    result = folder + names[0];
    offset = folder.size();
    result += u'\0';
  } else {
    result = folder;
    result += u'\0';
    offset = result.size();
    for (const auto& n : names) {
      result += n;
      result += u'\0';
    }
    result += u'\0';
  }
  // nMaxFile counts characters, terminators included; the offset has to fit in a WORD.
  if (result.size() > d->nMaxFile || offset > 0xFFFF) return false;
  std::copy(result.begin(), result.end(), d->lpstrFile);
  d->nFileOffset = static_cast<WORD>(offset);
  // The extension offset comes from the first name only.
  auto dot = names[0].rfind(u'.');
  d->nFileExtension = dot == std::u16string::npos ? 0 : static_cast<WORD>(offset + dot + 1);
  return true;
}

void confirmChoice(DialogState& state) {
  HWND list = GetDlgItem(state.window, idList);
  WCHAR typed[261] = {};
  GetWindowTextW(GetDlgItem(state.window, idName), typed, 261);
  std::u16string name = typed;
  std::vector<std::u16string> names;
  // A typed name is used before any list selection.
  if (!name.empty()) {
    // A typed path: forward slashes count as backslashes; a folder is opened.
    std::replace(name.begin(), name.end(), u'/', u'\\');
    // An absolute path that names a folder opens it. Any other one is split at its last backslash:
    // "\docs\a.txt" gives folder "\docs" and name "a.txt", and "\a.txt" gives the root.
    if (name[0] == u'\\') {
      auto cut = name.rfind(u'\\');
      std::u16string folder = name.substr(0, cut);
      if (isFolder(name)) {
        state.folder = name.back() == u'\\' ? name.substr(0, name.size() - 1) : name;
        SetWindowTextW(GetDlgItem(state.window, idName), u"");
        fillList(state);
        return;
      }
      state.folder = folder;
      name = name.substr(cut + 1);
    } else if (name == u"..") {
      openFolder(state, name);
      return;
    } else if (isFolder(state.folder + u"\\" + name)) {
      openFolder(state, name);
      return;
    }
    // A name with separators or wildcards, or an empty one as from "\docs\" when that is no
    // folder, leaves the dialog open without a word.
    if (name.find_first_of(u"\\:*?\"<>|") != std::u16string::npos || name.empty()) return;
    // Opening needs the folder to exist; a typed path may name one that does not.
    if (!state.save && !isFolder(state.folder) ) return;
    names.push_back(name);
  } else {
    int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      if (SendMessageW(list, LB_GETSEL, static_cast<WPARAM>(i), 0) <= 0) continue;
      std::u16string text = itemText(list, i);
      // A bracketed folder entry is opened only when nothing was gathered before it and it is the
      // only selection; otherwise it is passed over.
      if (text.size() > 2 && text.front() == u'[' && text.back() == u']') {
        if (names.empty() && (!state.multiple || SendMessageW(list, LB_GETSELCOUNT, 0, 0) == 1)) {
          openFolder(state, text.substr(1, text.size() - 2));
          return;
        }
        continue;
      }
      names.push_back(text);
      if (!state.multiple) break;
    }
    if (names.empty()) return;
  }
  // To open, every chosen file must exist; one missing file keeps the dialog open.
  if (!state.save) {
    for (const auto& n : names) {
      struct stat info {};
      if (stat(vork::hostPath(state.folder + u"\\" + n).c_str(), &info) != 0) return;  // must exist
    }
  }
  // A result too long for the caller's buffer also keeps the dialog open.
  if (!deliver(state, names)) return;
  state.confirmed = true;
  state.done = true;
}

// Null before runFileDialog stores the state and after it clears it, and then every message goes
// to DefWindowProcW.
DialogState* stateOf(HWND window) { return reinterpret_cast<DialogState*>(GetWindowLongPtrW(window, GWL_USERDATA)); }

LRESULT dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogState* state = stateOf(window);
  if (state) {
    switch (message) {
      case WM_COMMAND:
        if (LOWORD(wParam) == IDOK && HIWORD(wParam) == BN_CLICKED) confirmChoice(*state);
        if (LOWORD(wParam) == IDCANCEL && HIWORD(wParam) == BN_CLICKED) state->done = true;
        // The field is cleared so that confirmChoice takes the double-clicked selection, not typed
        // text.
        if (LOWORD(wParam) == idList && HIWORD(wParam) == LBN_DBLCLK) {
          SetWindowTextW(GetDlgItem(window, idName), u"");
          confirmChoice(*state);
        }
        // With a single selection, a picked file's name is copied into the field, and a folder
        // clears it.
        if (LOWORD(wParam) == idList && HIWORD(wParam) == LBN_SELCHANGE && !state->multiple) {
          HWND list = GetDlgItem(window, idList);
          int at = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
          std::u16string text = at >= 0 ? itemText(list, at) : u"";
          bool folder = text.size() > 1 && text.front() == u'[';
          SetWindowTextW(GetDlgItem(window, idName), folder ? u"" : text.c_str());
        }
        return 0;
      case WM_CLOSE:
        // Ends the loop unconfirmed; runFileDialog destroys the window.
        state->done = true;
        return 0;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

BOOL runFileDialog(LPOPENFILENAMEW d, bool save) {
  if (!d || d->lStructSize < sizeof(OPENFILENAMEW) || !d->lpstrFile || d->nMaxFile == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string initialName(d->lpstrFile);
  // The starting name must fit in nMaxFile with its terminator and hold no wildcards.
  if (initialName.size() >= d->nMaxFile || initialName.find_first_of(u"*?\"<>|") != std::u16string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  static std::once_flag registered;
  gwes::registerOwnClassOnce(registered, u"FileDialog", dialogProc, GetSysColorBrush(COLOR_BTNFACE));
  // Several files can be chosen only when opening with OFN_ALLOWMULTISELECT.
  DialogState state{d, save, save ? false : (d->Flags & OFN_ALLOWMULTISELECT) != 0, u"", false, false, nullptr};
  std::u16string start = d->lpstrInitialDir ? std::u16string(d->lpstrInitialDir) : u"";
  std::replace(start.begin(), start.end(), u'/', u'\\');
  while (!start.empty() && start.back() == u'\\') start.pop_back();
  // Only an absolute folder that exists is started in; otherwise the dialog starts at the root.
  if (!start.empty() && start[0] == u'\\' && isFolder(start)) state.folder = start;

  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  int width = work.right - work.left, height = work.bottom - work.top;
  const WCHAR* title = d->lpstrTitle && *d->lpstrTitle ? d->lpstrTitle : save ? u"Save As" : u"Open";
  HWND window = CreateWindowExW(WS_EX_DLGMODALFRAME, u"FileDialog", title, WS_POPUP | WS_CAPTION | WS_VISIBLE,
                                work.left, work.top, width, height, d->hwndOwner, nullptr, nullptr, nullptr);
  if (!window) return FALSE;
  state.window = window;
  SetWindowLongPtrW(window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  RECT client;
  GetClientRect(window, &client);
  int w = client.right, h = client.bottom;
  auto child = [&](const WCHAR* cls, DWORD style, int x, int y, int cx, int cy, int id, const WCHAR* text) {
    HWND c = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, window,
                             reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(SYSTEM_FONT)), FALSE);
    return c;
  };
  child(u"STATIC", 0, 4, 4, w - 8, 18, idPath, u"");
  // The list fills the space between the path label and the name field and buttons below it.
  child(u"LISTBOX", LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_BORDER | WS_VSCROLL | (state.multiple ? LBS_EXTENDEDSEL : 0),
        4, 24, w - 8, h - 84, idList, nullptr);
  std::u16string shownName = initialName;
  std::replace(shownName.begin(), shownName.end(), u'/', u'\\');
  HWND name = child(u"EDIT", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 4, h - 56, w - 8, 22, idName, shownName.c_str());
  child(u"BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, w / 2 - 84, h - 28, 80, 24, IDOK, save ? u"Save" : u"OK");
  child(u"BUTTON", WS_TABSTOP, w / 2 + 4, h - 28, 80, 24, IDCANCEL, u"Cancel");
  fillList(state);
  // The owner is disabled only if it was enabled, so only then is it enabled again.
  bool ownerWasEnabled = d->hwndOwner && IsWindowEnabled(d->hwndOwner);
  if (ownerWasEnabled) EnableWindow(d->hwndOwner, FALSE);
  SetForegroundWindow(window);
  SetFocus(name);
  UpdateWindow(window);
  MSG message;
  while (!state.done && IsWindow(window)) {
    if (!gwes::nextModalMessage(message)) break;
    bool inside = message.hwnd == window || IsChild(window, message.hwnd);
    // Enter and Escape are taken from any window in the dialog before dispatch, so the name field
    // never keeps them for itself.
    if (inside && message.message == WM_KEYDOWN && (message.wParam == VK_RETURN || message.wParam == VK_ESCAPE)) {
      if (message.wParam == VK_RETURN) {
        confirmChoice(state);
      } else {
        state.done = true;
      }
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (ownerWasEnabled) EnableWindow(d->hwndOwner, TRUE);
  // The state pointer is cleared before destruction, since `state` goes out of scope when this
  // function returns.
  SetWindowLongPtrW(window, GWL_USERDATA, 0);
  DestroyWindow(window);
  // A cancelled dialog answers FALSE with no error set.
  SetLastError(0);
  return state.confirmed ? TRUE : FALSE;
}

}  // namespace

BOOL GetOpenFileNameW(LPOPENFILENAMEW description) { return runFileDialog(description, false); }
BOOL GetSaveFileNameW(LPOPENFILENAMEW description) { return runFileDialog(description, true); }

// ---- Control interface ------------------------------------------------------------------------------

#include "vork/window_control.h"

// Answers the first open file dialog that is found: a null name posts Escape to cancel it, and any
// other name is typed into the field and confirmed with a posted Enter that the modal loop
// handles. Returns 1 whenever a dialog is found, even if confirmChoice then rejects the name.
extern "C" int VorkControl_AnswerFileDialog(const char* name) {
  HWND dialog = FindWindowW(u"FileDialog", nullptr);
  if (!dialog) return 0;
  HWND field = GetDlgItem(dialog, idName);
  if (!name) {
    PostMessageW(field, WM_KEYDOWN, VK_ESCAPE, 1);
    return 1;
  }
  std::u16string text = vork::utf16FromUtf8(name);
  SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  PostMessageW(field, WM_KEYDOWN, VK_RETURN, 1);
  return 1;
}

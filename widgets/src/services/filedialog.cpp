// The file dialog: Java's FileDialog over the system's open and save dialogs.
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "commdlg.h"
#include "controls/controls.h"

namespace {

// Style bits from the Java side: this one selects the save dialog, the next allows several files.
const uint32_t styleSave = 0x2000;
const uint32_t styleMultiple = 0x800000;

// One dialog's native record; its strings and the name list are malloc'd copies owned by the
// record and freed by disposeDialog.
struct FileDialog {
  WidgetHead head;
  Control* parent;
  WCHAR* filterPath;
  WCHAR* fileName;
  WCHAR* title;
  WCHAR** fileNames;  // ended by an empty entry
};

// Copies length units and adds a terminator, so text needn't end at length; returns null when
// memory runs out.
WCHAR* copyOf(const WCHAR* text, size_t length) {
  auto* copy = static_cast<WCHAR*>(std::malloc((length + 1) * sizeof(WCHAR)));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length * sizeof(WCHAR));
  copy[length] = 0;
  return copy;
}

// Does nothing without names, and it leaves fileNames null, so a second call frees nothing twice.
void freeNames(FileDialog* dialog) {
  if (!dialog->fileNames) return;
  for (WCHAR** n = dialog->fileNames; *n; ++n) std::free(*n);
  std::free(dialog->fileNames);
  dialog->fileNames = nullptr;
}

void disposeDialog(void* record) {
  auto* dialog = static_cast<FileDialog*>(record);
  std::free(dialog->filterPath);
  std::free(dialog->fileName);
  std::free(dialog->title);
  freeNames(dialog);
  // Cleared so a later free on the same record does nothing.
  dialog->filterPath = dialog->fileName = dialog->title = nullptr;
}

// Replaces slot with a copy of the Java text; a null string clears it, while a failed conversion
// keeps the old value.
void store(JNIEnv* env, WCHAR*& slot, jstring text) {
  JavaText t{};
  hvlJavaTextOpen(t, env, text);
  if (t.failed) return;
  std::free(slot);
  slot = t.text ? copyOf(t.text, std::char_traits<char16_t>::length(t.text)) : nullptr;
  hvlJavaTextClose(t);
}

BOOL showOnce(OPENFILENAMEW* description, bool save) {
  return save ? GetSaveFileNameW(description) : GetOpenFileNameW(description);
}

// Runs the system dialog; a refused file buffer text (87) is retried once with an empty one.
BOOL show(OPENFILENAMEW* description, bool save) {
  BOOL answer = showOnce(description, save);
  if (!answer && GetLastError() == ERROR_INVALID_PARAMETER) {
    // Clearing the first unit drops the proposed file name, so the retry starts with an empty name
    // box.
    description->lpstrFile[0] = 0;
    answer = showOnce(description, save);
  }
  return answer;
}

}  // namespace

#define ESWT_NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_com_zel_hvl_eswt_OS_##name

ESWT_NATIVE(jint, FileDialog_1New)(JNIEnv* env, jclass, jint parentHandle, jint style) {
  auto* dialog = static_cast<FileDialog*>(hvlAllocate(sizeof(FileDialog)));
  if (!dialog) {
    hvlThrowOutOfMemory(env, "Not enough memory for the file dialog");
    return 0;
  }
  Control* parent = hvlRecord<Control>(parentHandle);
  dialog->head.display = Control_GetDisplay(parent);
  dialog->head.style = static_cast<uint32_t>(style);
  dialog->head.dispose = disposeDialog;
  dialog->parent = parent;
  return hvlHandle(dialog);
}

ESWT_NATIVE(void, FileDialog_1SetTitle)(JNIEnv* env, jclass, jint handle, jstring text) {
  store(env, hvlRecord<FileDialog>(handle)->title, text);
}

ESWT_NATIVE(void, FileDialog_1SetFilterPath)(JNIEnv* env, jclass, jint handle, jstring text) {
  store(env, hvlRecord<FileDialog>(handle)->filterPath, text);
}

ESWT_NATIVE(void, FileDialog_1SetFileName)(JNIEnv* env, jclass, jint handle, jstring text) {
  store(env, hvlRecord<FileDialog>(handle)->fileName, text);
}

ESWT_NATIVE(jstring, FileDialog_1GetFilterPath)(JNIEnv* env, jclass, jint handle) {
  FileDialog* dialog = hvlRecord<FileDialog>(handle);
  // Null until a path is set or a dialog is accepted.
  return dialog->filterPath ? convertToJavaString(env, dialog->filterPath) : nullptr;
}

ESWT_NATIVE(jobjectArray, FileDialog_1GetFileNames)(JNIEnv* env, jclass, jint handle) {
  FileDialog* dialog = hvlRecord<FileDialog>(handle);
  const WCHAR* none[] = {nullptr};
  // With no names, a list holding only its end marker gives an empty Java array.
  if (!dialog->fileNames) return convertToJavaStringArray(env, none);
  return convertToJavaStringArray(env, const_cast<const WCHAR* const*>(dialog->fileNames));
}

ESWT_NATIVE(jboolean, FileDialog_1Open)(JNIEnv*, jclass, jint handle) {
  FileDialog* dialog = hvlRecord<FileDialog>(handle);
  // Names from an earlier run are dropped first, so a cancelled dialog leaves none.
  freeNames(dialog);
  bool multiple = (dialog->head.style & styleMultiple) != 0;
  bool save = (dialog->head.style & styleSave) != 0;
  // Buffer sizes include the terminator: 261 units for one name, 32769 when several names follow
  // the folder; nMaxFile gets one less.
  size_t size = multiple ? 32769 : 261;
  std::vector<WCHAR> file(size, 0);
  if (dialog->fileName) {
    // The proposed name is cut to fit, so 300 units become 260, and its slashes become
    // backslashes.
    size_t n = std::min(std::char_traits<char16_t>::length(dialog->fileName), size - 1);
    std::copy(dialog->fileName, dialog->fileName + n, file.begin());
    std::replace(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n), u'/', u'\\');
  }
  WCHAR directory[261] = {};
  if (dialog->filterPath) {
    // The start folder is cut to 260 units, and the zeroed array keeps a terminator after it.
    size_t n = std::min<size_t>(std::char_traits<char16_t>::length(dialog->filterPath), 260);
    std::copy(dialog->filterPath, dialog->filterPath + n, directory);
  }
  HWND owner = dialog->parent ? dialog->parent->window : nullptr;
  OPENFILENAMEW description{};
  description.lStructSize = sizeof description;
  description.hwndOwner = owner;
  description.lpstrFile = file.data();
  description.nMaxFile = static_cast<DWORD>(size - 1);
  description.lpstrInitialDir = directory;
  description.Flags = OFN_HIDEREADONLY | (multiple ? OFN_EXPLORER | OFN_ALLOWMULTISELECT : 0);
  if (save) description.lpstrDefExt = u"";

  WCHAR caption[101] = {};
  bool retitled = false;
  // The owner's caption, up to 100 units, is kept so it can be put back if the title replaces it.
  if (owner) GetWindowTextW(owner, caption, 101);
  if (owner && dialog->title && *dialog->title) {
    SetWindowTextW(owner, dialog->title);
    description.lpstrTitle = dialog->title;
    retitled = true;
  }
  BOOL answer = FALSE;
  Display* display = dialog->head.display;
  // Without a display, or when already on its UI thread, the dialog runs here; otherwise a new
  // thread runs it while this one waits, so the call blocks until the dialog closes.
  if (!display || GetCurrentThreadId() == display->uiThreadId) {
    answer = show(&description, save);
  } else {
    std::thread runner([&] { answer = show(&description, save); });
    runner.join();
  }
  if (retitled) SetWindowTextW(owner, caption);
  // A cancelled or failed dialog returns false and leaves filterPath and fileName as they were.
  if (!answer) return JNI_FALSE;

  size_t offset = std::min<size_t>(description.nFileOffset, size - 1);
  std::free(dialog->filterPath);
  // The folder part; a NUL inside it (several names) ends it.
  size_t folderLength = 0;
  while (folderLength < offset && file[folderLength]) ++folderLength;
  // One name "C:\a\b.txt" has offset 5, giving the folder "C:\a\"; with several names the buffer
  // is "C:\a", NUL, "b.txt", NUL, ..., so the loop stops at the NUL at 4 and the folder is "C:\a".
  dialog->filterPath = copyOf(file.data(), folderLength);
  if (offset != 0) {
    std::vector<WCHAR*> names;
    size_t at = offset;
    // Each name runs to its NUL, and an empty run ends the list; without multiple selection only
    // the first name is taken.
    while (at < size && file[at]) {
      size_t length = 0;
      while (at + length < size && file[at + length]) ++length;
      names.push_back(copyOf(&file[at], length));
      at += length + 1;
      if (!multiple) break;
    }
    // calloc zeroes the array, so the slot after the last name is the null end that freeNames and
    // the converter stop at.
    dialog->fileNames = static_cast<WCHAR**>(std::calloc(names.size() + 1, sizeof(WCHAR*)));
    if (dialog->fileNames) {
      std::copy(names.begin(), names.end(), dialog->fileNames);
    } else {
      // When the array can't be had, the copies are freed and fileNames stays null.
      for (WCHAR* n : names) std::free(n);
    }
    // The first chosen name, without its folder, becomes the proposed name for the next run.
    if (!names.empty() && names[0]) {
      std::free(dialog->fileName);
      dialog->fileName = copyOf(names[0], std::char_traits<char16_t>::length(names[0]));
    }
  }
  return JNI_TRUE;
}

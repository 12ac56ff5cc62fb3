// BtProbeTOS: is the Toshiba Bluetooth stack installed and working? The API must be opened for
// a window that receives its notifications, so a thread of the probe's own creates a hidden
// dialog and opens the API from the dialog's procedure, on the first message of its creation.
#include <jni.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "TosBtAPI.h"
#include "winuser.h"

namespace {

// Dialog resource 101: never shown.
const VORK_DIALOG_ITEM kProbeItems[] = {
    {"BUTTON", "OK", 1, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 129, 7, 50, 14},
    {"BUTTON", "Cancel", 2, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 129, 24, 50, 14},
};
const VORK_DIALOG_TEMPLATE kProbeDialog = {
    DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 0, 186, 95, "Dialog", 8, "MS Shell Dlg",
    kProbeItems, 2};

// How long checkHCITOS waits at most for the dialog to open the API (10 ms steps).
constexpr int kMaxWaitSteps = 1000;

struct State {
  std::mutex probeLock;  // one probe at a time
  std::atomic<int> probeState{0};  // 0 waiting, 1 opened, -1 failed
  std::atomic<bool> dialogFailed{false};
  LONG status = 0;
  HANDLE probeThread = nullptr;
  DWORD probeThreadId = 0;
  HWND dialog = nullptr;
  HINSTANCE module = nullptr;
};

State& state() {
  static auto* instance = new State;
  return *instance;
}

INT_PTR probeDialogProc(HWND window, UINT, WPARAM, LPARAM) {
  State& s = state();
  if (s.probeState != 0) return FALSE;
  if (BtOpenAPI(window, "brelnaBTTOS", &s.status)) {
    s.probeState = 1;
  } else {
    std::printf("BtOpenAPI() failure.\r\n");
    std::fflush(stdout);
    s.probeState = -1;
  }
  return FALSE;
}

DWORD probeThread(LPVOID) {
  State& s = state();
  s.dialog = CreateDialogParamA(s.module, MAKEINTRESOURCEA(101), nullptr, probeDialogProc, 0);
  if (!s.dialog) {
    s.dialogFailed = true;
    return 0;
  }
  ShowWindow(s.dialog, SW_HIDE);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  DestroyWindow(s.dialog);
  s.dialog = nullptr;
  return 1;
}

// Ends the probe thread through its own message loop and waits for it.
void endProbeThread() {
  State& s = state();
  if (!s.probeThread) return;
  if (!s.dialogFailed) {
    // The thread may not have its queue yet; post until it takes the message.
    for (int i = 0; i < 100 && !PostThreadMessageW(s.probeThreadId, WM_QUIT, 0, 0); ++i) Sleep(10);
  }
  WaitForSingleObject(s.probeThread, 5000);
  CloseHandle(s.probeThread);
  s.probeThread = nullptr;
}

}  // namespace

extern "C" {

// The resource section of the library.
__attribute__((visibility("default"))) extern const VORK_RESOURCE vork_resources[];
const VORK_RESOURCE vork_resources[] = {
    {RT_DIALOG, 101, &kProbeDialog},
    {0, 0, nullptr},
};

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM*, void*) {
  state().module = GetModuleHandleW(u"libBtProbeTOS.so");
  return JNI_VERSION_1_2;
}

JNIEXPORT jint JNICALL Java_de_brelna_bluetooth_util_BTCheck_checkHCITOS(JNIEnv*, jclass) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.probeLock);
  if (!s.module) s.module = GetModuleHandleW(u"libBtProbeTOS.so");
  // Each probe opens the API again (the previous one closed it).
  s.probeState = 0;
  s.dialogFailed = false;
  s.probeThread = CreateThread(nullptr, 0, probeThread, nullptr, 0, &s.probeThreadId);
  if (!s.probeThread) return 0;
  for (int step = 0; s.probeState == 0 && !s.dialogFailed && step < kMaxWaitSteps; ++step) Sleep(10);
  if (s.probeState != 1) {
    endProbeThread();
    return 0;
  }
  BTLOCALDEVINFO2 info;
  BOOL answered = BtGetLocalInfo2(&info, &s.status);
  BtCloseAPI(&s.status);
  endProbeThread();
  return answered ? 5 : 0;
}
}

// A pointer event from the device's input to the Java callback and back: SendInput, the event
// loop's peek, translate and dispatch, the common window procedure and the translation, the
// callback into Java. Beside it the floor: the same Java method called straight through JNI.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "shells/shells.h"

extern "C" {
JNIEXPORT jint JNICALL Java_com_zel_hvl_r7tx_OS_Display_1New(JNIEnv*, jclass);
JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Display_1InitCallbacks(JNIEnv*, jclass, jint, jobject);
JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Display_1RegisterCallback(JNIEnv*, jclass, jint, jint, jstring,
                                                                         jstring);
}

namespace {

JavaVM* vm = nullptr;
JNIEnv* env = nullptr;
jobject peer = nullptr;
jmethodID pointerEvent = nullptr;
Display* display = nullptr;
Control* control = nullptr;

void attach(WidgetHead* widget) {
  auto* target = static_cast<CallbackTarget*>(std::calloc(1, sizeof(CallbackTarget)));
  target->peer = peer;
  target->widget = widget;
  target->display = display;
  widget->target = target;
}

bool start() {
  if (vm) return control != nullptr;
  std::string classPath = std::string("-Djava.class.path=") + VORK_HVL_CLASSES;
  JavaVMOption options[] = {{const_cast<char*>(classPath.c_str()), nullptr}, {const_cast<char*>("-Xrs"), nullptr}};
  JavaVMInitArgs args{JNI_VERSION_1_8, 2, options, JNI_FALSE};
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) return false;
  jclass peerClass = env->FindClass("com/zel/hvl/r7tx/CallbackPeer");
  if (!peerClass) return false;
  peer = env->NewGlobalRef(env->AllocObject(peerClass));
  pointerEvent = env->GetMethodID(peerClass, "pointerEvent", "(IIIII)V");
  display = hvlRecord<Display>(Java_com_zel_hvl_r7tx_OS_Display_1New(env, nullptr));
  Java_com_zel_hvl_r7tx_OS_Display_1InitCallbacks(env, nullptr, hvlHandle(display), peer);
  jstring className = env->NewStringUTF("com/zel/hvl/r7tx/CallbackPeer");
  Java_com_zel_hvl_r7tx_OS_Display_1RegisterCallback(env, nullptr, hvlHandle(display), HVL_CB_POINTER, className,
                                                     env->NewStringUTF("pointerEvent"));
  Java_com_zel_hvl_r7tx_OS_Display_1RegisterCallback(env, nullptr, hvlHandle(display), HVL_CB_POINTER_PRESSED,
                                                     className, env->NewStringUTF("pointerPressed"));

  // A shell stand-in filling the screen and one control on it.
  WNDCLASSW shellClass{};
  shellClass.lpfnWndProc = DefWindowProcW;
  shellClass.lpszClassName = u"BenchShell";
  RegisterClassW(&shellClass);
  auto* shell = static_cast<Shell*>(hvlAllocate(sizeof(Shell)));
  Control& base = shell->scrollable.control;
  base.head.display = display;
  base.redrawEnabled = TRUE;
  base.classProc = DefWindowProcW;
  base.window = CreateWindowExW(0, u"BenchShell", nullptr, WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, nullptr,
                                nullptr);
  SetWindowLongPtrW(base.window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(&base));
  SetWindowLongPtrW(base.window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(_Control_Proc));
  auto* node = static_cast<ShellNode*>(std::calloc(1, sizeof(ShellNode)));
  node->shell = shell;
  display->enabledShells = node;
  ErrorState error{};
  control = _Control_New(u"STATIC", sizeof(Control), nullptr, &base, 0, 0x46010000u | WS_VISIBLE, 0, &error);
  if (!control) return false;
  SetWindowPos(control->window, nullptr, 20, 20, 200, 200, SWP_NOZORDER);
  attach(&control->head);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  return true;
}

void inject(DWORD flags, int x = 0, int y = 0) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  input.mi.dx = x * 65535 / 239;
  input.mi.dy = y * 65535 / 319;
  SendInput(1, &input, sizeof input);
}

// The event loop's step, as Display_ReadAndDispatch takes it.
void dispatchAll() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

void JniCallToPointerEvent(benchmark::State& state) {
  if (!start()) return state.SkipWithError("no VM or control");
  for (auto _ : state) env->CallVoidMethod(peer, pointerEvent, 3, 10, 10, 0, 0);
}
BENCHMARK(JniCallToPointerEvent);

void PointerMoveFromSendInputToJava(benchmark::State& state) {
  if (!start()) return state.SkipWithError("no VM or control");
  int i = 0;
  for (auto _ : state) {
    inject(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 50 + (i & 7), 60);
    ++i;
    dispatchAll();
  }
}
BENCHMARK(PointerMoveFromSendInputToJava);

// A tap is a move, a press (with its own move and the press question to Java) and a release.
void StylusTapFromSendInputToJava(benchmark::State& state) {
  if (!start()) return state.SkipWithError("no VM or control");
  int i = 0;
  for (auto _ : state) {
    // Far apart, so that no two presses make a double click.
    inject(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 30 + (i & 1) * 150, 60);
    inject(MOUSEEVENTF_LEFTDOWN);
    inject(MOUSEEVENTF_LEFTUP);
    ++i;
    dispatchAll();
  }
}
BENCHMARK(StylusTapFromSendInputToJava);

}  // namespace

BENCHMARK_MAIN();

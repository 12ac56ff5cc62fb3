// The callback registry of a display, event dispatch to Java peers, and the natives that
// attach peers and dispose of widgets and devices.
#include <cstdarg>
#include <cstdlib>

#include "display/display.h"

namespace {

enum class Result { Void, Boolean, Int };

// The environment of the thread that set up a display's callbacks. That call comes from Java,
// on the display's user-interface thread, which stays attached to the VM while it lives; the
// window procedures that raise events run on it inside natives called from Java. So events
// dispatched there take this environment without asking the VM (and never attach); events on
// any other thread go through getEnv.
struct UiThread {
  JNIEnv* env;
  JavaVM* vm;
};
thread_local UiThread uiThread{nullptr, nullptr};

inline CallbackLookup* lookupOf(CallbackTarget* target) {
  if (!target->display && target->widget) target->display = target->widget->display;
  return target->display ? target->display->callbackLookup : nullptr;
}

CallbackEntry* findEntry(CallbackLookup* lookup, uint32_t id) {
  if (id < HVL_CALLBACK_DIRECT && lookup->direct[id]) return lookup->direct[id];
  for (CallbackEntry* entry = lookup->buckets[id % HVL_CALLBACK_CHAINS]; entry; entry = entry->next) {
    if (entry->id == id) return entry;
  }
  return nullptr;
}

// A call into a peer made ready: the thread's environment, the method, and whether the thread
// was attached for this call alone.
struct JavaCall {
  JNIEnv* env;
  jmethodID method;
  CallbackLookup* lookup;
  BOOL attached;
};

enum class Opening { Ready, Dropped, Refused };

// The parts of opening a call that the user-interface thread passes only once: the environment
// of another thread, attaching it if the VM does not know it.
__attribute__((noinline)) bool environmentOfOtherThread(JavaCall& call) {
  return getEnv(call.lookup, &call.env, &call.attached) == 0;
}

// The method of the entry, looked up by its names on first use.
__attribute__((noinline)) bool resolveMethod(CallbackEntry* entry, const char* signature, JavaCall& call) {
  JNIEnv* env = call.env;
  jclass declaring = env->FindClass(entry->className);
  jmethodID method = declaring ? env->GetMethodID(declaring, entry->methodName, signature) : nullptr;
  if (declaring) env->DeleteLocalRef(declaring);
  if (!method) {
    env->ExceptionDescribe();
    return false;
  }
  entry->methodId = method;
  call.method = method;
  return true;
}

void endAttachedCall(JavaCall& call) { call.lookup->vm->DetachCurrentThread(); }

// Makes ready the call of the method registered under `id` on the target's peer. Dropped:
// there is nothing to call, or Java may not run now; Refused: the thread cannot be attached.
inline Opening openCall(uint32_t id, const char* signature, CallbackTarget* target, JavaCall& call) {
  if (!target) return Opening::Dropped;
  CallbackLookup* lookup = lookupOf(target);
  if (!lookup) return Opening::Dropped;
  CallbackEntry* entry = findEntry(lookup, id);
  if (!entry) return Opening::Dropped;
  const UiThread& self = uiThread;
  call.env = self.env;
  call.lookup = lookup;
  call.attached = FALSE;
  if (!call.env || self.vm != lookup->vm) {
    if (!environmentOfOtherThread(call)) return Opening::Refused;
  }
  // An exception thrown by an earlier callback is on its way to the Java caller of the native
  // that is dispatching: no more Java code runs until it has got there. This is also the one
  // check the JNI rules ask for after that earlier call.
  if (!call.attached && call.env->ExceptionCheck()) return Opening::Dropped;
  call.method = entry->methodId;
  if (!call.method && !resolveMethod(entry, signature, call)) {
    if (call.attached) endAttachedCall(call);
    return Opening::Dropped;
  }
  return Opening::Ready;
}

// Ends a call. An exception from the method stays pending for the Java caller; on a thread
// attached only for this call there is no caller, and the VM describes it. A method without a
// result on the caller's own thread leaves nothing to decide, so the VM is not asked: the
// next call's opening (or the return to Java) takes the exception. True when the call threw.
inline bool closeCall(JavaCall& call, bool hasResult) {
  bool threw = false;
  if (hasResult || call.attached) {
    threw = call.env->ExceptionCheck();
    if (threw && call.attached) call.env->ExceptionDescribe();
  }
  if (call.attached) endAttachedCall(call);
  return threw;
}

// A callback without a result, its arguments passed straight to the VM.
template <typename... Arguments>
inline void callVoid(uint32_t id, const char* signature, CallbackTarget* target, Arguments... arguments) {
  JavaCall call;
  if (openCall(id, signature, target, call) != Opening::Ready) return;
  call.env->CallVoidMethod(target->peer, call.method, arguments...);
  closeCall(call, false);
}

// Calls the method registered under `id` on the target's peer. `fallback` is the answer when
// the event cannot be delivered before the VM is reached or the method throws; `refused` when
// the thread cannot be attached.
jint dispatch(Result kind, uint32_t id, const char* signature, CallbackTarget* target, jint fallback,
              jint refused, va_list arguments) {
  JavaCall call;
  Opening opening = openCall(id, signature, target, call);
  if (opening != Opening::Ready) return opening == Opening::Refused ? refused : fallback;
  jint result = fallback;
  switch (kind) {
    case Result::Void:
      call.env->CallVoidMethodV(target->peer, call.method, arguments);
      break;
    case Result::Boolean:
      result = call.env->CallBooleanMethodV(target->peer, call.method, arguments) ? 1 : 0;
      break;
    case Result::Int:
      result = call.env->CallIntMethodV(target->peer, call.method, arguments);
      break;
  }
  return closeCall(call, kind != Result::Void) ? fallback : result;
}

}  // namespace

HVL_EXPORT CallbackLookup* getCallbackLookup(CallbackTarget* target) { return target ? lookupOf(target) : nullptr; }

HVL_EXPORT jint getEnv(CallbackLookup* lookup, JNIEnv** env, BOOL* attached) {
  *attached = FALSE;
  jint status = lookup->vm->GetEnv(reinterpret_cast<void**>(env), JNI_VERSION_1_1);
  if (status == JNI_OK) return 0;
  if (status != JNI_EDETACHED) return status;
  status = lookup->vm->AttachCurrentThread(reinterpret_cast<void**>(env), nullptr);
  if (status != JNI_OK) return status;
  *attached = TRUE;
  return 0;
}

HVL_EXPORT void vaCallback(uint32_t id, const char* signature, CallbackTarget* target, ...) {
  va_list arguments;
  va_start(arguments, target);
  dispatch(Result::Void, id, signature, target, 0, 0, arguments);
  va_end(arguments);
}

HVL_EXPORT jboolean vaCallbackBoolean(uint32_t id, const char* signature, CallbackTarget* target, ...) {
  va_list arguments;
  va_start(arguments, target);
  jint result = dispatch(Result::Boolean, id, signature, target, 0, 1, arguments);
  va_end(arguments);
  return result ? JNI_TRUE : JNI_FALSE;
}

HVL_EXPORT jint vaCallbackInt(uint32_t id, const char* signature, CallbackTarget* target, ...) {
  va_list arguments;
  va_start(arguments, target);
  jint result = dispatch(Result::Int, id, signature, target, 0, 0, arguments);
  va_end(arguments);
  return result;
}

HVL_EXPORT void hvlCallbackButtonClick(CallbackTarget* t) { callVoid(HVL_CB_BUTTON_CLICK, "()V", t); }
HVL_EXPORT void hvlCallbackListSelection(CallbackTarget* t, jint index, jint kind) {
  callVoid(HVL_CB_LIST_SELECTION, "(II)V", t, index, kind);
}
HVL_EXPORT void hvlCallbackWindowEvent(CallbackTarget* t, jint event) { callVoid(HVL_CB_WINDOW_EVENT, "(I)V", t, event); }
HVL_EXPORT void hvlCallbackScroll(CallbackTarget* t, jint value, jint kind) { callVoid(HVL_CB_SCROLL, "(II)V", t, value, kind); }
HVL_EXPORT void hvlCallbackComboSelection(CallbackTarget* t, jint index) { callVoid(HVL_CB_COMBO_SELECTION, "(I)V", t, index); }
HVL_EXPORT jboolean hvlCallbackKey(CallbackTarget* t, jint kind, jchar character, jint keyCode, jint modifiers) {
  return vaCallbackBoolean(HVL_CB_KEY, "(ICII)Z", t, kind, static_cast<jint>(character), keyCode, modifiers);
}
HVL_EXPORT void hvlCallbackTextChanged(CallbackTarget* t) { callVoid(HVL_CB_TEXT_CHANGED, "()V", t); }
HVL_EXPORT void hvlCallbackPointer(CallbackTarget* t, jint kind, jint x, jint y, jint button, jint modifiers) {
  callVoid(HVL_CB_POINTER, "(IIIII)V", t, kind, x, y, button, modifiers);
}
HVL_EXPORT void hvlCallbackMenuItem(CallbackTarget* t) { callVoid(HVL_CB_MENU_ITEM, "(I)V", t, 0); }
HVL_EXPORT void hvlCallbackFocus(CallbackTarget* t, jint kind) { callVoid(HVL_CB_FOCUS, "(I)V", t, kind); }
HVL_EXPORT void hvlCallbackPaint(CallbackTarget* t, jint x, jint y, jint width, jint height) {
  callVoid(HVL_CB_PAINT, "(IIII)V", t, x, y, width, height);
}
HVL_EXPORT void hvlCallbackShellResized(CallbackTarget* t, jint width, jint height) {
  callVoid(HVL_CB_SHELL_RESIZED, "(II)V", t, width, height);
}
HVL_EXPORT void hvlCallbackShellMoved(CallbackTarget* t, jint x, jint y) { callVoid(HVL_CB_SHELL_MOVED, "(II)V", t, x, y); }
HVL_EXPORT void hvlCallbackWheel(CallbackTarget* t, jint kind, jint x, jint y, jint modifiers, jint lines, jint notches) {
  callVoid(HVL_CB_WHEEL, "(IIIIII)V", t, kind, x, y, modifiers, lines, notches);
}
HVL_EXPORT jint hvlCallbackPointerPressed(CallbackTarget* t, jint x, jint y) {
  return vaCallbackInt(HVL_CB_POINTER_PRESSED, "(II)I", t, x, y);
}

// ---- Natives -----------------------------------------------------------------------------------

extern "C" JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Display_1InitCallbacks(JNIEnv* env, jclass, jint handle,
                                                                                 jobject callbacks) {
  Display* display = hvlRecord<Display>(handle);
  auto* lookup = static_cast<CallbackLookup*>(std::calloc(1, sizeof(CallbackLookup)));
  if (!lookup) {
    hvlThrowOutOfMemory(env, "Failed to allocate space for callback lookup");
    return;
  }
  lookup->buckets = static_cast<CallbackEntry**>(std::calloc(HVL_CALLBACK_CHAINS, sizeof(CallbackEntry*)));
  if (!lookup->buckets) {
    std::free(lookup);
    hvlThrowOutOfMemory(env, "Failed to allocate space for callback table");
    return;
  }
  env->GetJavaVM(&lookup->vm);
  lookup->displayObject = env->NewGlobalRef(callbacks);
  if (callbacks && !lookup->displayObject) {
    std::free(lookup->buckets);
    std::free(lookup);
    return;
  }
  display->callbackLookup = lookup;
  uiThread = UiThread{env, lookup->vm};
}

extern "C" JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Display_1RegisterCallback(JNIEnv* env, jclass,
                                                                                    jint handle, jint id,
                                                                                    jstring className,
                                                                                    jstring methodName) {
  Display* display = hvlRecord<Display>(handle);
  CallbackLookup* lookup = display ? display->callbackLookup : nullptr;
  if (!lookup) {
    env->FatalError("Display_GetCallbacks() returned NULL and should not have");
    return;
  }
  auto* entry = static_cast<CallbackEntry*>(std::calloc(1, sizeof(CallbackEntry)));
  if (!entry) {
    hvlThrowOutOfMemory(env, "Failed to allocate space for callback entry");
    return;
  }
  // The names stay with the entry for the life of the process.
  const char* classChars = className ? env->GetStringUTFChars(className, nullptr) : nullptr;
  const char* methodChars = classChars && methodName ? env->GetStringUTFChars(methodName, nullptr) : nullptr;
  if (!classChars || !methodChars) {
    if (classChars) env->ReleaseStringUTFChars(className, classChars);
    std::free(entry);
    return;
  }
  entry->className = classChars;
  entry->methodName = methodChars;
  entry->id = static_cast<uint32_t>(id);
  if (entry->id < HVL_CALLBACK_DIRECT && !lookup->direct[entry->id]) lookup->direct[entry->id] = entry;
  CallbackEntry** chain = &lookup->buckets[entry->id % HVL_CALLBACK_CHAINS];
  if (!*chain) {
    *chain = entry;
    return;
  }
  CallbackEntry* last = *chain;
  for (;;) {
    if (last->id == entry->id) {
      env->FatalError("An event callback with that ID has already been registered");
      return;
    }
    if (!last->next) break;
    last = last->next;
  }
  last->next = entry;
}

extern "C" JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Widget_1SetData(JNIEnv* env, jclass, jint handle,
                                                                          jobject data) {
  auto* widget = hvlRecord<WidgetHead>(handle);
  CallbackTarget* target = nullptr;
  if (data) {
    jobject peer = env->NewGlobalRef(data);
    if (!peer) return;
    target = static_cast<CallbackTarget*>(std::calloc(1, sizeof(CallbackTarget)));
    if (!target) {
      env->DeleteGlobalRef(peer);
      hvlThrowOutOfMemory(env, "Failed to allocate space for callback target");
      return;
    }
    target->peer = peer;
    target->widget = widget;
  }
  CallbackTarget* previous;
  if (widget->display && widget->display->messageWindow) {
    previous = reinterpret_cast<CallbackTarget*>(SendMessageW(widget->display->messageWindow, WMX_SET_DATA,
                                                              reinterpret_cast<WPARAM>(widget),
                                                              reinterpret_cast<LPARAM>(target)));
  } else {
    previous = widget->target;
    widget->target = target;
  }
  if (previous) {
    env->DeleteGlobalRef(previous->peer);
    std::free(previous);
  }
}

extern "C" JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Widget_1Dispose(JNIEnv*, jclass, jint handle) {
  auto* widget = hvlRecord<WidgetHead>(handle);
  if (!widget) return;
  widget->target = nullptr;
  if (widget->dispose) widget->dispose(widget);
  hvlFree(widget);
}

extern "C" JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Device_1Dispose(JNIEnv*, jclass, jint handle) {
  auto* device = hvlRecord<Device>(handle);
  if (device && device->dispose) device->dispose(device);
}

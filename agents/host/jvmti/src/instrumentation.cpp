// Method entry and exit by bytecode instrumentation: while the profiler wants method events,
// each class loaded after VM init is rewritten at load (ClassFileLoadHook) by a small Java
// transformer built on ASM, so that every method with code calls the static natives of
// k5jvmti.MethodHooks at its entry and exits. The instrumented code stays compiled by the
// JIT; JVMTI's method events would run every thread in the interpreter.
//
// The hooks class sits on the boot class path (every loader finds it); the transformer and
// ASM are loaded by a loader of their own (their classes are not the program's, and a program
// bringing another ASM keeps it). A method is numbered by the transformer; its jmethodID is
// found at its first call (the caller's frame) and kept in a table indexed by that number.
//
// Not instrumented: classes loaded before VM init (the JVM's start), the host's and the
// transformer's own classes, classes loaded while the transformer runs on the same thread,
// hidden classes (no class file load event for them), and classes loaded before the
// profiler enabled method events.
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "host.h"

#ifndef K5JVMTI_ASM_JAR
#define K5JVMTI_ASM_JAR "/usr/share/java/asm.jar"
#endif

namespace jh {

namespace {

constexpr const char* kHooksJar = "k5jvmti-hooks.jar";
constexpr const char* kInstrumenterJar = "k5jvmti-instrumenter.jar";
constexpr const char* kHooksClass = "k5jvmti/MethodHooks";
constexpr const char* kOwnPackage = "k5jvmti/";

// Method numbers to jmethodIDs, in chunks allocated as numbers appear.
constexpr int kChunkBits = 12;
constexpr int kChunkSize = 1 << kChunkBits;
constexpr int kChunks = 1 << 14;

struct Instrumentation {
  std::atomic<bool> ready{false};  // the natives are registered and the transformer loaded
  jclass hooks = nullptr;  // global references
  std::atomic<jmethodID> enterHook{nullptr}, exitHook{nullptr};
  jobject hooksModule = nullptr;
  jobject loader = nullptr;  // the transformer's own
  jclass instrumenter = nullptr;
  jmethodID instrument = nullptr;
  std::mutex modulesLock;
  std::vector<jobject> readingModules;  // named modules made to read the hooks' module
  std::mutex chunksLock;
  std::atomic<std::atomic<jmethodID>*> chunks[kChunks] = {};
};

Instrumentation& state = *new Instrumentation();

// The thread is running the transformer: what it loads meanwhile is left as it is, and its
// calls are not reported.
thread_local bool transforming = false;

bool fileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool methodEventsWanted() {
  return eventOn(JVMPI_EVENT_METHOD_ENTRY) || eventOn(JVMPI_EVENT_METHOD_ENTRY2) || eventOn(JVMPI_EVENT_METHOD_EXIT);
}

std::atomic<jmethodID>* slotOf(jint number) {
  if (number <= 0 || number >= kChunkSize * kChunks) return nullptr;
  std::atomic<jmethodID>* chunk = state.chunks[number >> kChunkBits].load(std::memory_order_acquire);
  if (chunk == nullptr) {
    std::lock_guard<std::mutex> hold(state.chunksLock);
    chunk = state.chunks[number >> kChunkBits].load(std::memory_order_acquire);
    if (chunk == nullptr) {
      chunk = new std::atomic<jmethodID>[kChunkSize]();
      state.chunks[number >> kChunkBits].store(chunk, std::memory_order_release);
    }
  }
  return &chunk[number & (kChunkSize - 1)];
}

// The method a hook call comes from: the caller of the native, found once per method.
jmethodID methodNumbered(jint number) {
  std::atomic<jmethodID>* slot = slotOf(number);
  if (slot == nullptr) return nullptr;
  jmethodID method = slot->load(std::memory_order_relaxed);
  if (method != nullptr) return method;
  jlocation location = 0;
  if (host.jvmti->GetFrameLocation(nullptr, 1, &method, &location) != JVMTI_ERROR_NONE) return nullptr;
  MethodInfo info{0, true};
  methodInfo(method, &info);  // known before the profiler asks for the method's class
  slot->store(method, std::memory_order_relaxed);
  return method;
}

HostThread* hookThread(JNIEnv* env) {
  HostThread* record = threadNamed(env);
  if (record != nullptr) return record;
  jthread thread = nullptr;
  if (host.jvmti->GetCurrentThread(&thread) != JVMTI_ERROR_NONE) return nullptr;
  record = currentThread(env, thread);
  env->DeleteLocalRef(thread);
  return record;
}

void JNICALL hookEnter(JNIEnv* env, jclass, jint number) {
  if (transforming || !host.live.load(std::memory_order_relaxed)) return;
  bool withObject = eventOn(JVMPI_EVENT_METHOD_ENTRY2);
  bool plain = eventOn(JVMPI_EVENT_METHOD_ENTRY);
  if (!withObject && !plain) return;
  jmethodID method = methodNumbered(number);
  HostThread* record = method != nullptr ? hookThread(env) : nullptr;
  if (record != nullptr) deliverMethodEntry(record, method, withObject, plain);
}

void JNICALL hookExit(JNIEnv* env, jclass, jint number) {
  if (transforming || !host.live.load(std::memory_order_relaxed) || !eventOn(JVMPI_EVENT_METHOD_EXIT)) return;
  jmethodID method = methodNumbered(number);
  HostThread* record = method != nullptr ? hookThread(env) : nullptr;
  if (record != nullptr) deliverMethodExit(record, method);
}

bool clearedException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

// A loader of its own for ASM and the transformer, below the boot loader.
jobject makeTransformerLoader(JNIEnv* env) {
  std::string jars[] = {std::string("file:") + K5JVMTI_ASM_JAR, "file:" + hostFolder() + "/" + kInstrumenterJar};
  jclass urlClass = env->FindClass("java/net/URL");
  jclass loaderClass = env->FindClass("java/net/URLClassLoader");
  if (urlClass == nullptr || loaderClass == nullptr) return nullptr;
  jmethodID makeUrl = env->GetMethodID(urlClass, "<init>", "(Ljava/lang/String;)V");
  jmethodID makeLoader = env->GetMethodID(loaderClass, "<init>", "([Ljava/net/URL;Ljava/lang/ClassLoader;)V");
  jobjectArray urls = env->NewObjectArray(2, urlClass, nullptr);
  if (makeUrl == nullptr || makeLoader == nullptr || urls == nullptr) return nullptr;
  for (int i = 0; i < 2; ++i) {
    jstring text = env->NewStringUTF(jars[i].c_str());
    jobject url = text != nullptr ? env->NewObject(urlClass, makeUrl, text) : nullptr;
    if (clearedException(env) || url == nullptr) return nullptr;
    env->SetObjectArrayElement(urls, i, url);
    env->DeleteLocalRef(url);
    env->DeleteLocalRef(text);
  }
  jobject loader = env->NewObject(loaderClass, makeLoader, urls, nullptr);
  env->DeleteLocalRef(urls);
  return clearedException(env) ? nullptr : loader;
}

jclass loadTransformer(JNIEnv* env, jobject loader) {
  jclass loaderClass = env->GetObjectClass(loader);
  jmethodID loadClass = env->GetMethodID(loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
  jstring name = env->NewStringUTF("k5jvmti.ClassInstrumenter");
  if (loadClass == nullptr || name == nullptr) return nullptr;
  auto klass = static_cast<jclass>(env->CallObjectMethod(loader, loadClass, name));
  env->DeleteLocalRef(name);
  if (clearedException(env)) return nullptr;
  env->DeleteLocalRef(loaderClass);
  return klass;
}

jobject moduleOf(JNIEnv* env, jclass klass) {
  jclass classClass = env->FindClass("java/lang/Class");
  jmethodID getModule = classClass != nullptr ? env->GetMethodID(classClass, "getModule", "()Ljava/lang/Module;") : nullptr;
  jobject module = getModule != nullptr ? env->CallObjectMethod(klass, getModule) : nullptr;
  return clearedException(env) ? nullptr : module;
}

bool loadHooks(JNIEnv* env) {
  jclass hooks = env->FindClass(kHooksClass);
  if (hooks == nullptr) return false;
  JNINativeMethod natives[] = {
      {const_cast<char*>("enter"), const_cast<char*>("(I)V"), reinterpret_cast<void*>(hookEnter)},
      {const_cast<char*>("exit"), const_cast<char*>("(I)V"), reinterpret_cast<void*>(hookExit)},
  };
  if (env->RegisterNatives(hooks, natives, 2) != JNI_OK) return false;
  state.enterHook.store(env->GetStaticMethodID(hooks, "enter", "(I)V"));
  state.exitHook.store(env->GetStaticMethodID(hooks, "exit", "(I)V"));
  jobject module = moduleOf(env, hooks);
  if (module == nullptr) return false;
  state.hooks = static_cast<jclass>(env->NewGlobalRef(hooks));
  state.hooksModule = env->NewGlobalRef(module);
  env->DeleteLocalRef(module);
  env->DeleteLocalRef(hooks);
  return true;
}

bool loadTransformerClasses(JNIEnv* env) {
  jobject loader = makeTransformerLoader(env);
  jclass instrumenter = loader != nullptr ? loadTransformer(env, loader) : nullptr;
  jmethodID instrument =
      instrumenter != nullptr ? env->GetStaticMethodID(instrumenter, "instrument", "([B)[B") : nullptr;
  if (instrument == nullptr) return false;
  state.loader = env->NewGlobalRef(loader);
  state.instrumenter = static_cast<jclass>(env->NewGlobalRef(instrumenter));
  state.instrument = instrument;
  env->DeleteLocalRef(instrumenter);
  env->DeleteLocalRef(loader);
  return true;
}

bool excluded(JNIEnv* env, jobject loader, const char* name) {
  if (name == nullptr || std::strncmp(name, kOwnPackage, std::strlen(kOwnPackage)) == 0) return true;
  return loader != nullptr && env->IsSameObject(loader, state.loader);
}

// A class of a named module must read the hooks' module (the boot loader's unnamed one).
void letModuleReadHooks(JNIEnv* env, jobject loader, const char* name) {
  std::string package = name;
  size_t slash = package.rfind('/');
  package = slash == std::string::npos ? "" : package.substr(0, slash);
  jobject module = nullptr;
  if (host.jvmti->GetNamedModule(loader, package.c_str(), &module) != JVMTI_ERROR_NONE || module == nullptr) return;
  std::lock_guard<std::mutex> hold(state.modulesLock);
  bool known = false;
  for (jobject reader : state.readingModules) known = known || env->IsSameObject(reader, module);
  if (!known && host.jvmti->AddModuleReads(module, state.hooksModule) == JVMTI_ERROR_NONE) {
    state.readingModules.push_back(env->NewGlobalRef(module));
  }
  env->DeleteLocalRef(module);
}

// The rewritten class file from the transformer, or null.
jbyteArray transformed(JNIEnv* env, jint length, const unsigned char* data) {
  jbyteArray input = env->NewByteArray(length);
  if (input == nullptr) return nullptr;
  env->SetByteArrayRegion(input, 0, length, reinterpret_cast<const jbyte*>(data));
  auto output = static_cast<jbyteArray>(env->CallStaticObjectMethod(state.instrumenter, state.instrument, input));
  env->DeleteLocalRef(input);
  if (clearedException(env)) return nullptr;
  return output;
}

}  // namespace

bool prepareInstrumentation() {
  const char* setting = std::getenv("K5JVMTI_METHODS");
  std::string mode = setting != nullptr ? setting : "bytecode";
  if (mode == "jvmti") return false;
  if (mode != "bytecode") {
    message("k5jvmti: K5JVMTI_METHODS is \"bytecode\" or \"jvmti\", not \"%s\": taking bytecode\n", mode.c_str());
  }
  std::string hooksJar = hostFolder() + "/" + kHooksJar;
  std::string instrumenterJar = hostFolder() + "/" + kInstrumenterJar;
  for (const std::string& jar : {hooksJar, instrumenterJar, std::string(K5JVMTI_ASM_JAR)}) {
    if (!fileExists(jar)) {
      message("k5jvmti: %s is missing: method events come from JVMTI's method events\n", jar.c_str());
      return false;
    }
  }
  if (host.jvmti->AddToBootstrapClassLoaderSearch(hooksJar.c_str()) != JVMTI_ERROR_NONE) {
    message("k5jvmti: cannot add %s to the boot class path: method events come from JVMTI's\n", hooksJar.c_str());
    return false;
  }
  return true;
}

bool isHookMethod(jmethodID method) {
  return method != nullptr && (method == state.enterHook.load() || method == state.exitHook.load());
}

void startInstrumentation(JNIEnv* env) {
  if (!host.methodsByBytecode) return;
  if (!loadHooks(env) || !loadTransformerClasses(env)) {
    clearedException(env);
    message("k5jvmti: the method instrumentation cannot start: no method events\n");
    return;
  }
  state.ready.store(true);
}

void instrumentClass(JNIEnv* env, jobject loader, const char* name, jint length, const unsigned char* data,
                     jint* newLength, unsigned char** newData) {
  if (!state.ready.load() || transforming || !methodEventsWanted() || excluded(env, loader, name)) return;
  // Both may load classes (and run Java code) on this thread.
  transforming = true;
  letModuleReadHooks(env, loader, name);
  jbyteArray output = transformed(env, length, data);
  transforming = false;
  if (output == nullptr) return;
  jint size = env->GetArrayLength(output);
  unsigned char* bytes = nullptr;
  if (host.jvmti->Allocate(size, &bytes) == JVMTI_ERROR_NONE) {
    env->GetByteArrayRegion(output, 0, size, reinterpret_cast<jbyte*>(bytes));
    // The profiler's own rewrite, when it made one, is replaced by the instrumented one.
    if (*newData != nullptr) host.jvmti->Deallocate(*newData);
    *newData = bytes;
    *newLength = size;
  }
  env->DeleteLocalRef(output);
}

}  // namespace jh

// The library the VM loads: its entry points live in the agent's code; this unit only makes
// sure they are linked in.
#include "analyzer.h"

extern "C" jint JNICALL K5VMDllMain(JavaVM* javaVM, jint stage, void* reserved);
extern "C" jint JNICALL JVM_OnLoad(JavaVM* vm, char* options, void* reserved);
extern "C" void JNICALL Java_com_zel_uxa_profiler_runtime_TargetProfiling_profUserEvent(JNIEnv* env, jclass clazz,
                                                                                       jint type);

// Referenced so the static library's entry unit is always part of the shared library.
__attribute__((used)) static void* const kEntryPoints[] = {
    reinterpret_cast<void*>(&K5VMDllMain), reinterpret_cast<void*>(&JVM_OnLoad),
    reinterpret_cast<void*>(&Java_com_zel_uxa_profiler_runtime_TargetProfiling_profUserEvent)};

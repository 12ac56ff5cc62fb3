// The JVMTI host: a JVMPI 1.2 interface table offered over JVMTI to profilers written for
// JVMPI. One process-wide state record; the JVMTI callbacks (events.cpp) turn the VM's events
// into JVMPI events, the table's functions (interface.cpp) answer the profilers' requests.
#pragma once

#include <jni.h>
#include <jvmti.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host_vm.h"
#include "jvmpi.h"

namespace jh {

// A Java thread as the profilers see it. Its identity is the JNIEnv of the thread once the
// host has seen the thread on itself; a thread reported before that (the threads alive at VM
// start other than the initial one) is named by its record's address until then, and both
// names lead to the same record.
struct HostThread {
  JNIEnv* env = nullptr;  // the thread's own JNIEnv, once known
  jthread thread = nullptr;  // global reference
  jlong tag = 0;  // the thread object's identifier
  void* localStorage = nullptr;  // JVMPI thread-local word
  jlong waitTimeout = 0;  // of the monitor wait under way
  // Method entries reported and not left yet. A thread that ran Java code before the VM's
  // start was reported (the JVM's own threads) leaves frames whose entry the profiler never
  // saw; their exits are not reported. Changed only by the thread itself.
  long openEntries = 0;
};

// What the host keeps of a method: its class's identifier and whether it is static.
struct MethodInfo {
  jlong classTag;
  bool isStatic;
};


constexpr int kEventSlots = JVMPI_MAX_EVENT_TYPE_VAL + 1;

struct HostState {
  JavaVM* realVm = nullptr;
  jvmtiEnv* jvmti = nullptr;
  // What the agents receive as the JavaVM: the invocation table, then the host's identifier
  // (no K5 VM's) and its services.
  HostVmRecord hostVm{};
  HostVmServices hostServices{};
  // VM arguments the agents look up as they would in the K5 VM's command line: the
  // remote analyzer's options as "-Xanalyze:<options>".
  std::vector<std::string> vmArguments;
  JNIInvokeInterface_ invoke{};
  JVMPI_Interface table{};
  bool tableHandedOut = false;  // one JVMPI profiler per VM
  bool monitorInfo = false;  // the VM tells monitors' owners and queues (monitor dumps)
  // Method entries and exits come from instrumented bytecode (else from JVMTI's events).
  bool methodsByBytecode = false;
  std::atomic<bool> onLoadPhase{true};
  std::atomic<bool> live{false};  // between VM init and VM death
  std::atomic<bool> dead{false};
  std::atomic<bool> enabled[kEventSlots];

  // Object identifiers: JVMTI tags, handed out from 1 up. Tagging by Java threads is
  // serialized so an object never gets two; a heap dump holds the lock while the VM walks the
  // heap and tags what it finds (the walk's callbacks take numbers without the lock).
  std::mutex tagLock;
  std::atomic<jlong> nextTag{1};

  std::mutex threadsLock;
  std::unordered_map<const void*, HostThread*> threadsByName;  // JNIEnv or placeholder
  std::unordered_map<jlong, HostThread*> threadsByTag;

  std::mutex classesLock;
  std::unordered_set<jlong> reportedClasses;  // class identifiers already reported as loaded
  std::unordered_set<jlong> classTags;  // every class identifier handed out (for unloads)
  std::unordered_map<jlong, jint> objectKinds;  // per class: JVMPI's is_array of its objects

  std::mutex methodsLock;
  std::unordered_map<jmethodID, MethodInfo> methods;

  std::vector<std::string> agentNames;  // of the loaded libraries, for messages
  std::vector<void*> agentLibraries;  // their handles, for the natives they offer Java code
};

// Never destroyed: VM threads may still run when the process exits.
extern HostState& host;

// Frees what JVMTI allocated when it goes out of scope.
struct JvmtiText {
  char* text = nullptr;
  ~JvmtiText() {
    if (text != nullptr) host.jvmti->Deallocate(reinterpret_cast<unsigned char*>(text));
  }
};

template <typename T>
struct JvmtiArray {
  T* items = nullptr;
  jint count = 0;
  ~JvmtiArray() {
    if (items != nullptr) host.jvmti->Deallocate(reinterpret_cast<unsigned char*>(items));
  }
};

// ---- Registry (registry.cpp) ------------------------------------------------------------------

// The object's identifier, tagging it first when it has none; 0 for null or when it fails.
jlong tagOf(JNIEnv* env, jobject object);
// A fresh identifier (any thread, no lock taken).
jlong newTag();
jobjectID idOf(jlong tag);
jlong tagOfId(jobjectID id);
// The object carrying the identifier, as a new local reference; null for 0, an identifier
// no object carries, or a failed lookup.
jobject objectOfTag(JNIEnv* env, jlong tag);
// The thread record of the calling thread, registered on first sight (env and thread from
// the JVMTI callback).
HostThread* currentThread(JNIEnv* env, jthread thread);
// The record named by a JVMPI env_id (a JNIEnv or a placeholder); null when unknown. A null
// name is the calling thread when it is a Java thread the host has seen.
HostThread* threadNamed(const void* name);
// Registers a thread seen from another thread (the threads alive at VM start). Answers the
// record and whether it was new.
HostThread* registerOtherThread(JNIEnv* env, jthread thread, bool* isNew);
void forgetThread(HostThread* record);
// The name to report for a thread: its JNIEnv when known, else the record's address.
JNIEnv* nameOf(const HostThread* record);
// Method facts, from the cache filled at class load or else from the VM.
bool methodInfo(jmethodID method, MethodInfo* info);
void rememberMethod(jmethodID method, MethodInfo info);
bool isClassTag(jlong tag);
// The calling thread's JNIEnv; null when it is no Java thread.
JNIEnv* currentEnv();
// JVMPI's type of an array element from its JVMTI signature letter (JVMPI_CLASS for objects).
jint elementTypeOf(char type);
// JVMPI's status of a thread from its JVMTI state.
jint threadStatusOf(jint state);
// The line of a bytecode position: the entry with the greatest start at or before it; -1
// when there is none.
jint lineAt(const jvmtiLineNumberEntry* lines, jint count, jlocation location);

// ---- Events (events.cpp) -----------------------------------------------------------------------

bool eventOn(jint type);
void deliver(JVMPI_Event* event);
// Turns the VM-side events on or off as the JVMPI events need them; JVMPI_NOT_AVAILABLE when
// the VM refuses what they need.
jint syncVmEvents(jint type, bool on);
void installCallbacks();
// JVMPI_SUCCESS, JVMPI_FAIL (not known) or JVMPI_NOT_AVAILABLE.
jint requestThreadStart(jobjectID thread);
jint requestClassLoad(jobjectID klass);
// Method entry (METHOD_ENTRY2 and/or METHOD_ENTRY) and exit on the record's own thread.
void deliverMethodEntry(HostThread* record, jmethodID method, bool withObject, bool plain);
void deliverMethodExit(HostThread* record, jmethodID method);

// ---- Instrumentation (instrumentation.cpp) -------------------------------------------------------

// At load: whether method events come from instrumented bytecode (the setting K5JVMTI_METHODS,
// "bytecode" by default or "jvmti"); puts the hooks class on the boot class path.
bool prepareInstrumentation();
// At VM init: registers the hooks' natives and loads the transformer.
void startInstrumentation(JNIEnv* env);
// Whether the method is one of the hooks instrumented code calls (a stack seen from an entry or
// exit event has it on top).
bool isHookMethod(jmethodID method);
// At a class's load: instruments it while method events are wanted, replacing *newData.
void instrumentClass(JNIEnv* env, jobject loader, const char* name, jint length, const unsigned char* data,
                     jint* newLength, unsigned char** newData);

// ---- Classes (classes.cpp) ---------------------------------------------------------------------

// The JVMPI name of a class from its JVMTI signature: "Ljava/lang/String;" gives
// "java/lang/String"; a hidden class loses its ".0x..." suffix. Empty for array and
// primitive classes, which are not reported.
std::string classNameOf(const char* signature);
// Reports the class as loaded (once; a requested report is always sent).
void reportClassLoad(JNIEnv* env, jclass klass, JNIEnv* envName, bool requested);
// Reports the loaded classes not reported yet: the prepared ones, or (at the VM's end) also
// those that were loaded and never prepared, which have no methods or fields to report (no
// code of theirs can have run).
void reportLoadedClasses(JNIEnv* env, JNIEnv* envName, bool unprepared);

// ---- Raw monitors (raw_monitors.cpp) ---------------------------------------------------------

// Reentrant monitors any thread of the process may use, Java thread or not.
JVMPI_RawMonitor rawMonitorCreate(const char* name);
void rawMonitorEnter(JVMPI_RawMonitor monitor);
void rawMonitorExit(JVMPI_RawMonitor monitor);
void rawMonitorWait(JVMPI_RawMonitor monitor, jlong millis);
void rawMonitorNotifyAll(JVMPI_RawMonitor monitor);
void rawMonitorDestroy(JVMPI_RawMonitor monitor);

// ---- Dumps (dumps.cpp) ---------------------------------------------------------------------------

// The heap dump (level 0, 1 or 2), the dump of one object or class, and the monitor dump,
// delivered to the profiler as requested events. JVMPI_SUCCESS, JVMPI_FAIL (not from a Java
// thread, unknown object) or JVMPI_NOT_AVAILABLE.
jint requestHeapDump(const JVMPI_HeapDumpArg* arg);
jint requestObjectDump(jobjectID object);
jint requestMonitorDump();

// ---- Interface (interface.cpp) -----------------------------------------------------------------

void fillInterface(JVMPI_Interface* table);
// JVMPI's line number for a frame: the source line, -1 when the class has no line table,
// -3 for a native method.
jint frameLine(jmethodID method, jlocation location);

// ---- Entry (entry.cpp) ----------------------------------------------------------------------------

// The folder of the host library.
std::string hostFolder();

// ---- Sampling (sampling.cpp) -----------------------------------------------------------------

// Java threads as the host sees them on themselves (start, VM init) and at their end.
void samplingThreadSeen(JNIEnv* env);
void samplingThreadGone(JNIEnv* env);
void offerSampling(HostVmServices* services);
// OS CPU clocks of the threads the host never saw on itself (sampling_clocks.cpp), used by the
// sampling rounds alone: a thread's clock in nanoseconds once found; its clock as JVMTI read it
// in this round; and, at the round's end, the search for the OS threads showing those readings.
bool unseenThreadClock(const void* envId, jlong* cpu);
void noteUnseenThreadCpu(const void* envId, jlong cpu);
void matchUnseenThreadClocks(int64_t now);

// ---- Agents' natives (natives.cpp) -------------------------------------------------------------

// Binds the native methods of a class being prepared to the functions of the same JNI names
// that a loaded agent library exports.
void registerAgentNatives(JNIEnv* env, jclass klass);

// ---- Capabilities --------------------------------------------------------------------------------

void message(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace jh

/* The JVMPI 1.2 profiling interface as the agents see it: the interface table the provider
 * stores in the VM record, the event record handed to NotifyEvent, and the numbers of events,
 * results, thread states and dump records. Declared from the published JVMPI 1.2 layout. */
#ifndef JVMPI_H
#define JVMPI_H

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

#define JVMPI_VERSION_1 ((jint)0x10000001)
#define JVMPI_VERSION_1_1 ((jint)0x10000002)
#define JVMPI_VERSION_1_2 ((jint)0x10000003)

/* Results of the interface functions. */
#define JVMPI_SUCCESS ((jint)0)
/* requestHeapDump and requestObjectDump answer JVMPI_NOT_AVAILABLE when the heap walk cannot be
   made, and requestMonitorDump when the host has no monitor information. JVMPI_FAIL answers a
   request the arguments or the calling thread rule out, such as a heap dump level outside 0 to 2. */
#define JVMPI_NOT_AVAILABLE ((jint)1)
#define JVMPI_FAIL ((jint)-1)

/* Identifiers. */
struct _jobjectID;
/* The structs are never defined, so an identifier can only be handled as a pointer. The host makes
   object and class identifiers from its tags with idOf, and dump records write them in the
   machine's own width and byte order. */
typedef struct _jobjectID* jobjectID;
struct _JVMPI_RawMonitor;
typedef struct _JVMPI_RawMonitor* JVMPI_RawMonitor;

typedef struct {
  jint lineno;
  jmethodID method_id;
} JVMPI_CallFrame;

/* env_id is the thread's JVMPI name (nameOf of its host record). collectTraces lists only threads
   it has a name for, and it ends the list with an entry whose fields are all null or 0. */
typedef struct {
  JNIEnv* env_id;
  jint num_frames;
  JVMPI_CallFrame* frames;
} JVMPI_CallTrace;

typedef struct {
  char* field_name;
  char* field_signature;
} JVMPI_Field;

/* requestHeapDump takes level 2 when this argument is null. */
typedef struct {
  jint heap_dump_level;
} JVMPI_HeapDumpArg;

typedef struct {
  jint offset;
  jint lineno;
} JVMPI_Lineno;

/* start_lineno and end_lineno are the lowest and highest lines of the method's line table, or 0
   and 0 when it has none. The names point into texts that live only while the class load event is
   delivered. */
typedef struct {
  char* method_name;
  char* method_signature;
  jint start_lineno;
  jint end_lineno;
  jmethodID method_id;
} JVMPI_Method;

/* The event record handed to NotifyEvent. */
typedef struct {
  /* The event number, with JVMPI_REQUESTED_EVENT or-ed in when it answers a request, so compare it
     with the event constants only after clearing that bit. */
  jint event_type;
  /* A dump carries the requesting thread's JVMPI name here, or its JNIEnv when it has none. */
  JNIEnv* env_id;
  union {
    struct {
      /* reportClassLoad gives the internal name without L and ; ("java/lang/String"). Methods and
         fields are arrays of the given counts, null when a count is 0. num_interfaces is counted,
         but the interfaces themselves are not listed. */
      const char* class_name;
      char* source_name;
      jint num_interfaces;
      jint num_methods;
      JVMPI_Method* methods;
      jint num_static_fields;
      JVMPI_Field* statics;
      jint num_instance_fields;
      JVMPI_Field* instances;
      jobjectID class_id;
    } class_load;

    struct {
      unsigned char* class_data;
      jint class_data_len;
      unsigned char* new_class_data;
      jint new_class_data_len;
      void* (*malloc_f)(unsigned int);
    } class_load_hook;

    struct {
      jobjectID class_id;
    } class_unload;

    struct {
      jmethodID method_id;
      void* code_addr;
      jint code_size;
      jint lineno_table_size;
      JVMPI_Lineno* lineno_table;
    } compiled_method_load;

    struct {
      jmethodID method_id;
    } compiled_method_unload;

    struct {
      jmethodID method_id;
      jmethodID caller_method_id;
      jint current_inline_level;
      jint caller_inline_level;
    } method_inline;

    /* begin and end bound the packed dump records. num_traces counts the traces before the
       all-null end entry. */
    struct {
      jint dump_level;
      char* begin;
      char* end;
      jint num_traces;
      JVMPI_CallTrace* traces;
    } heap_dump;

    struct {
      jobjectID obj_id;
      jobject ref_id;
    } jni_globalref_alloc;

    struct {
      jobject ref_id;
    } jni_globalref_free;

    struct {
      jmethodID method_id;
    } method;

    struct {
      jmethodID method_id;
      jobjectID obj_id;
    } method_entry2;

    struct {
      jint arena_id;
      jobjectID class_id;
      jint is_array;
      jint size;
      jobjectID obj_id;
    } obj_alloc;

    struct {
      jobjectID obj_id;
    } obj_free;

    struct {
      jint arena_id;
      jobjectID obj_id;
      jint new_arena_id;
      jobjectID new_obj_id;
    } obj_move;

    struct {
      jint arena_id;
      char* arena_name;
    } new_arena;

    struct {
      jint arena_id;
    } delete_arena;

    struct {
      jint data_len;
      char* data;
    } object_dump;

    /* threads_status holds one state per listed thread, in the order of traces. It is null when no
       thread was listed. */
    struct {
      char* begin;
      char* end;
      jint num_traces;
      JVMPI_CallTrace* traces;
      jint* threads_status;
    } monitor_dump;

    struct {
      char* name;
      JVMPI_RawMonitor id;
    } raw_monitor;

    struct {
      jobjectID object;
    } monitor;

    struct {
      jobjectID object;
      jlong timeout;
    } monitor_wait;

    struct {
      jlong used_objects;
      jlong used_object_space;
      jlong total_object_space;
    } gc_info;

    struct {
      char* thread_name;
      char* group_name;
      char* parent_name;
      jobjectID thread_id;
      JNIEnv* thread_env_id;
    } thread_start;

    /* Extension event 2018: compiled code not tied to a method (ten 32-bit words). */
    struct {
      jint words[10];
    } code_event;
  } u;
} JVMPI_Event;

/* The interface table (JVMPI 1.2 order). */
typedef struct {
  /* A profiler reaches each entry by its offset, so no entry may be reordered or removed. */
  jint version;

  void (*NotifyEvent)(JVMPI_Event* event);

  jint (*EnableEvent)(jint event_type, void* arg);
  jint (*DisableEvent)(jint event_type, void* arg);
  /* A requested event arrives flagged with JVMPI_REQUESTED_EVENT. A class load made with requested
     set is delivered even when CLASS_LOAD is not enabled, and even for a class reported before. */
  jint (*RequestEvent)(jint event_type, void* arg);

  void (*GetCallTrace)(JVMPI_CallTrace* trace, jint depth);

  void (*ProfilerExit)(jint exit_code);

  JVMPI_RawMonitor (*RawMonitorCreate)(char* lock_name);
  void (*RawMonitorEnter)(JVMPI_RawMonitor lock_id);
  void (*RawMonitorExit)(JVMPI_RawMonitor lock_id);
  void (*RawMonitorWait)(JVMPI_RawMonitor lock_id, jlong ms);
  void (*RawMonitorNotifyAll)(JVMPI_RawMonitor lock_id);
  void (*RawMonitorDestroy)(JVMPI_RawMonitor lock_id);

  jlong (*GetCurrentThreadCpuTime)(void);
  void (*SuspendThread)(JNIEnv* env);
  void (*ResumeThread)(JNIEnv* env);
  jint (*GetThreadStatus)(JNIEnv* env);
  jboolean (*ThreadHasRun)(JNIEnv* env);
  jint (*CreateSystemThread)(char* name, jint priority, void (*f)(void*));
  void (*SetThreadLocalStorage)(JNIEnv* env_id, void* ptr);
  void* (*GetThreadLocalStorage)(JNIEnv* env_id);

  void (*DisableGC)(void);
  void (*EnableGC)(void);
  void (*RunGC)(void);

  jobjectID (*GetThreadObject)(JNIEnv* env);
  jobjectID (*GetMethodClass)(jmethodID mid);

  jobject (*jobjectID2jobject)(jobjectID jid);
  jobjectID (*jobject2jobjectID)(jobject jobj);

  void (*SuspendThreadList)(jint reqCount, JNIEnv** reqList, jint* results);
  void (*ResumeThreadList)(jint reqCount, JNIEnv** reqList, jint* results);
} JVMPI_Interface;

/* Event types. */
#define JVMPI_EVENT_METHOD_ENTRY ((jint)1)
#define JVMPI_EVENT_METHOD_ENTRY2 ((jint)2)
#define JVMPI_EVENT_METHOD_EXIT ((jint)3)
#define JVMPI_EVENT_OBJECT_ALLOC ((jint)4)
#define JVMPI_EVENT_OBJECT_FREE ((jint)5)
#define JVMPI_EVENT_OBJECT_MOVE ((jint)6)
#define JVMPI_EVENT_COMPILED_METHOD_LOAD ((jint)7)
#define JVMPI_EVENT_COMPILED_METHOD_UNLOAD ((jint)8)
#define JVMPI_EVENT_INSTRUCTION_START ((jint)9)
#define JVMPI_EVENT_THREAD_START ((jint)33)
#define JVMPI_EVENT_THREAD_END ((jint)34)
#define JVMPI_EVENT_CLASS_LOAD_HOOK ((jint)35)
#define JVMPI_EVENT_HEAP_DUMP ((jint)37)
#define JVMPI_EVENT_JNI_GLOBALREF_ALLOC ((jint)38)
#define JVMPI_EVENT_JNI_GLOBALREF_FREE ((jint)39)
#define JVMPI_EVENT_JNI_WEAK_GLOBALREF_ALLOC ((jint)40)
#define JVMPI_EVENT_JNI_WEAK_GLOBALREF_FREE ((jint)41)
#define JVMPI_EVENT_CLASS_LOAD ((jint)42)
#define JVMPI_EVENT_CLASS_UNLOAD ((jint)43)
#define JVMPI_EVENT_DATA_DUMP_REQUEST ((jint)44)
#define JVMPI_EVENT_DATA_RESET_REQUEST ((jint)45)
#define JVMPI_EVENT_JVM_INIT_DONE ((jint)46)
#define JVMPI_EVENT_JVM_SHUT_DOWN ((jint)47)
#define JVMPI_EVENT_ARENA_NEW ((jint)48)
#define JVMPI_EVENT_ARENA_DELETE ((jint)49)
#define JVMPI_EVENT_OBJECT_DUMP ((jint)50)
#define JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER ((jint)51)
#define JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTERED ((jint)52)
#define JVMPI_EVENT_RAW_MONITOR_CONTENDED_EXIT ((jint)53)
#define JVMPI_EVENT_MONITOR_CONTENDED_ENTER ((jint)54)
#define JVMPI_EVENT_MONITOR_CONTENDED_ENTERED ((jint)55)
#define JVMPI_EVENT_MONITOR_CONTENDED_EXIT ((jint)56)
#define JVMPI_EVENT_MONITOR_WAIT ((jint)57)
#define JVMPI_EVENT_MONITOR_WAITED ((jint)58)
#define JVMPI_EVENT_MONITOR_DUMP ((jint)59)
#define JVMPI_EVENT_GC_START ((jint)60)
#define JVMPI_EVENT_GC_FINISH ((jint)61)
/* This is the highest standard event number. The extension events lie far above it, from
   JVMPI_EVENT_EXT_FIRST up to JVMPI_EVENT_EXT_LAST. */
#define JVMPI_MAX_EVENT_TYPE_VAL ((jint)61)

/* Extension events of this VM (2000 to 2026). */
#define JVMPI_EVENT_EXT_FIRST ((jint)2000)
#define JVMPI_EVENT_EXT_LAST ((jint)2026)
#define JVMPI_EVENT_EXT_METHOD_ENTRY_SECOND ((jint)2004)
#define JVMPI_EVENT_EXT_METHOD_ENTRY2_SECOND ((jint)2005)
#define JVMPI_EVENT_EXT_METHOD_ENTRY_COMPILED ((jint)2011)
#define JVMPI_EVENT_EXT_METHOD_ENTRY2_COMPILED ((jint)2012)
#define JVMPI_EVENT_EXT_JIT_METHOD ((jint)2013)
#define JVMPI_EVENT_EXT_JIT_METHOD_SECOND ((jint)2014)
#define JVMPI_EVENT_EXT_CODE ((jint)2018)

/* Flag on the type of an event that a profiler asked for with RequestEvent. */
#define JVMPI_REQUESTED_EVENT ((jint)0x10000000)

/* Thread states (GetThreadStatus). */
#define JVMPI_THREAD_RUNNABLE 1
#define JVMPI_THREAD_MONITOR_WAIT 2
#define JVMPI_THREAD_CONDVAR_WAIT 3
/* These bits are apart from the three state values, so they can sit on top of one. For example,
   0x8001 is a suspended runnable thread, so test them with & and mask them off before comparing
   states. */
#define JVMPI_THREAD_SUSPENDED 0x8000
#define JVMPI_THREAD_INTERRUPTED 0x4000

/* Thread priorities (CreateSystemThread). */
#define JVMPI_MINIMUM_PRIORITY 1
#define JVMPI_MAXIMUM_PRIORITY 10
#define JVMPI_NORMAL_PRIORITY 5

/* Object types (obj_alloc.is_array and dumps). */
#define JVMPI_NORMAL_OBJECT 0
/* A level-0 heap dump entry starts with a type byte: JVMPI_NORMAL_OBJECT for a plain object, or
   for an array the byte elementTypeOf gives for its element type. Primitive array records carry
   that same byte. */
#define JVMPI_CLASS 2
#define JVMPI_BOOLEAN 4
#define JVMPI_CHAR 5
#define JVMPI_FLOAT 6
#define JVMPI_DOUBLE 7
#define JVMPI_BYTE 8
#define JVMPI_SHORT 9
#define JVMPI_INT 10
#define JVMPI_LONG 11

/* Heap dump levels. */
#define JVMPI_DUMP_LEVEL_0 ((jint)0)
/* Level 0 lists only a type byte and an identifier per object. Level 1 adds roots and full records
   but leaves out primitive field values and primitive array contents. Level 2 writes everything. */
#define JVMPI_DUMP_LEVEL_1 ((jint)1)
#define JVMPI_DUMP_LEVEL_2 ((jint)2)

/* Heap dump records. */
#define JVMPI_GC_ROOT_UNKNOWN 0xff
/* Each root record holds the kind byte and the object's identifier. A JNI global then adds a null
   reference word; a JNI local or Java frame adds the thread's name and a 4-byte depth; a thread
   block adds the thread's name. */
#define JVMPI_GC_ROOT_JNI_GLOBAL 0x01
#define JVMPI_GC_ROOT_JNI_LOCAL 0x02
#define JVMPI_GC_ROOT_JAVA_FRAME 0x03
#define JVMPI_GC_ROOT_NATIVE_STACK 0x04
#define JVMPI_GC_ROOT_STICKY_CLASS 0x05
#define JVMPI_GC_ROOT_THREAD_BLOCK 0x06
#define JVMPI_GC_ROOT_MONITOR_USED 0x07
#define JVMPI_GC_ROOT_THREAD_OBJ 0x08
/* Object records follow the roots: class dumps first, only for classes the profiler was told of,
   then instance and array dumps, in walk order. */
#define JVMPI_GC_CLASS_DUMP 0x20
#define JVMPI_GC_INSTANCE_DUMP 0x21
#define JVMPI_GC_OBJ_ARRAY_DUMP 0x22
#define JVMPI_GC_PRIM_ARRAY_DUMP 0x23

/* Monitor dump records. */
#define JVMPI_MONITOR_JAVA 0x01
/* requestMonitorDump writes each JAVA record as the kind byte, the monitor object's identifier,
   the owner's thread name (null if unowned) and the entry count. Then come the threads waiting to
   enter and those waiting to be notified, each list as a 4-byte count and thread names. */
#define JVMPI_MONITOR_RAW 0x02

#ifdef __cplusplus
}
#endif

#endif

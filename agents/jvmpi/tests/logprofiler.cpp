// A JVMPI profiler for the tests: -Xrunk5logprof:<file>[,<event>...] obtains the interface
// through the VM's GetEnv, enables the events named (all standard events when none are named)
// and writes one line per event it receives to the file.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "jvmpi.h"

namespace {

// Interface table filled in by the VM's GetEnv in JVM_OnLoad. Its NotifyEvent slot is then pointed
// at notify, which is how events reach this file.
JVMPI_Interface* jvmpi = nullptr;
// Log file. It is null before loading and again after the shut-down line, so any event arriving
// outside that window is dropped by notify's early return.
FILE* out = nullptr;
// Held for the whole of each callback, so lines from callbacks on different threads cannot
// interleave and the close at shut-down cannot overlap a write.
std::mutex lock;

// Writes the event type, then " requested" if the flag is set, then a few type-specific fields,
// and ends the line with a newline. Each line is flushed at once, so the file stays readable while
// the VM is still running.
void notify(JVMPI_Event* event) {
  std::lock_guard<std::mutex> guard(lock);
  if (!out) return;
  // Strips the requested flag so a requested event still matches its case below. For example, a
  // requested class load prints its number followed by " requested" and then the class fields.
  jint type = event->event_type & ~JVMPI_REQUESTED_EVENT;
  fprintf(out, "%d%s", type, (event->event_type & JVMPI_REQUESTED_EVENT) ? " requested" : "");
  switch (type) {
    case JVMPI_EVENT_THREAD_START:
      fprintf(out, " %s %s %s", event->u.thread_start.thread_name ? event->u.thread_start.thread_name : "(null)",
              event->u.thread_start.group_name ? event->u.thread_start.group_name : "(null)",
              event->u.thread_start.parent_name ? event->u.thread_start.parent_name : "(null)");
      break;
    case JVMPI_EVENT_CLASS_LOAD:
      fprintf(out, " %s methods=%d statics=%d instances=%d", event->u.class_load.class_name,
              event->u.class_load.num_methods, event->u.class_load.num_static_fields,
              event->u.class_load.num_instance_fields);
      break;
    case JVMPI_EVENT_OBJECT_ALLOC:
      fprintf(out, " is_array=%d size=%d class=%s", event->u.obj_alloc.is_array, event->u.obj_alloc.size,
              event->u.obj_alloc.class_id ? "yes" : "no");
      break;
    case JVMPI_EVENT_GC_FINISH:
      fprintf(out, " objects=%lld", static_cast<long long>(event->u.gc_info.used_objects));
      break;
    case JVMPI_EVENT_ARENA_NEW:
      fprintf(out, " %s", event->u.new_arena.arena_name);
      break;
    case JVMPI_EVENT_EXT_CODE:
      fprintf(out, " kind=%d size=%d", event->u.code_event.words[5], event->u.code_event.words[7]);
      break;
    default:
      break;
  }
  fprintf(out, "\n");
  fflush(out);
  // The shut-down line is the last one written. Closing the file and clearing out makes every
  // later callback return at the null check.
  if (type == JVMPI_EVENT_JVM_SHUT_DOWN) {
    fclose(out);
    out = nullptr;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) jint JNICALL JVM_OnLoad(JavaVM* vm, char* options, void*) {
  // A JNI_OK result is not taken on trust: a null table also counts as failure.
  if (vm->functions->GetEnv(vm, reinterpret_cast<void**>(&jvmpi), JVMPI_VERSION_1) != JNI_OK || !jvmpi) {
    fprintf(stderr, "k5logprof: no JVMPI\n");
    return -1;
  }
  // Null options become an empty string, which gives an empty file name; fopen then fails and
  // loading returns -1.
  std::string text = options ? options : "";
  size_t comma = text.find(',');
  std::string file = text.substr(0, comma);
  // The file is opened before NotifyEvent is set and before any type is enabled, so notify never
  // runs while out is still unset during loading.
  out = fopen(file.c_str(), "w");
  if (!out) return -1;
  jvmpi->NotifyEvent = notify;
  if (comma == std::string::npos) {
    // When no types are named, every type from 1 to 61 is enabled. The results are not checked, so
    // types the VM refuses are simply left off.
    for (jint type = 1; type <= 61; type++) jvmpi->EnableEvent(type, nullptr);
  } else {
    std::string rest = text.substr(comma + 1);
    size_t start = 0;
    // Walks the words after the first comma. "log,7,8" enables 7 and then 8. With "log,7," the
    // loop stops after "7", because start reaches the end of rest.
    while (start < rest.size()) {
      size_t next = rest.find(',', start);
      // The last word has no following comma, so it runs to the end of rest.
      std::string word = rest.substr(start, next == std::string::npos ? std::string::npos : next - start);
      // Each word goes through atoi, and the first refusal aborts loading. Types enabled before
      // that word stay enabled.
      if (jvmpi->EnableEvent(atoi(word.c_str()), nullptr) != JVMPI_SUCCESS) {
        fprintf(stderr, "k5logprof: cannot enable %s\n", word.c_str());
        return -1;
      }
      // No comma remains, so this word was the last one.
      if (next == std::string::npos) break;
      start = next + 1;
    }
  }
  return 0;
}

// Small lookups the host's parts share.
#include "host.h"

namespace jh {

JNIEnv* currentEnv() {
  JNIEnv* env = nullptr;
  // Fails, giving null, on threads not attached to the VM.
  if (host.realVm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2) != JNI_OK) return nullptr;
  return env;
}

jint elementTypeOf(char type) {
  switch (type) {
    case 'Z': return JVMPI_BOOLEAN;
    case 'B': return JVMPI_BYTE;
    case 'C': return JVMPI_CHAR;
    case 'S': return JVMPI_SHORT;
    case 'I': return JVMPI_INT;
    case 'J': return JVMPI_LONG;
    case 'F': return JVMPI_FLOAT;
    case 'D': return JVMPI_DOUBLE;
    // Any other letter, such as 'L' or '[', is taken as a reference type.
    default: return JVMPI_CLASS;
  }
}

jint threadStatusOf(jint state) {
  jint status = JVMPI_THREAD_RUNNABLE;
  if (state & JVMTI_THREAD_STATE_BLOCKED_ON_MONITOR_ENTER) status = JVMPI_THREAD_MONITOR_WAIT;
  // Checked after the monitor test, so a waiting state wins over blocked-on-enter.
  if (state & (JVMTI_THREAD_STATE_WAITING | JVMTI_THREAD_STATE_SLEEPING | JVMTI_THREAD_STATE_PARKED)) {
    status = JVMPI_THREAD_CONDVAR_WAIT;
  }
  // Suspension and interruption are OR'ed onto the base status: WAITING with SUSPENDED gives
  // CONDVAR_WAIT with the suspended bit set.
  if (state & JVMTI_THREAD_STATE_SUSPENDED) status |= JVMPI_THREAD_SUSPENDED;
  if (state & JVMTI_THREAD_STATE_INTERRUPTED) status |= JVMPI_THREAD_INTERRUPTED;
  return status;
}

jint lineAt(const jvmtiLineNumberEntry* lines, jint count, jlocation location) {
  jint line = -1;
  jlocation best = -1;
  for (jint i = 0; i < count; ++i) {
    if (lines[i].start_location <= location && lines[i].start_location > best) {
      best = lines[i].start_location;
      line = lines[i].line_number;
    }
  }
  return line;
}

}  // namespace jh

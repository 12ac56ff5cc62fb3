// The provider's heap, object and monitor dumps, and what they use of the provider.
#pragma once

#include "jvmpi.h"
#include "k5vm.h"

namespace jvmpidump {

// RequestEvent(37), (50) and (59).
jint heapDump(JVMPI_HeapDumpArg* arg);
jint objectDump(K5Object* object);
jint monitorDump();

// From the provider (jvmpisup.cpp).
K5JavaVM* providerVM();
bool heapWalkable();
bool eventEnabled(jint type);
void deliverEvent(JVMPI_Event* event);  // asIs
void traceAssertion(const char* text, const char* file, int line);
jint threadStatus(JNIEnv* env);

}  // namespace jvmpidump

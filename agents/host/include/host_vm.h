// The record a VM host other than the K5 VM hands its agents as their JavaVM: the invocation
// table's word, a reserved word, then kHostVmIdentifier and the host's services. (A K5 VM
// record has its own identifier in the same word and its port library after it.)
#pragma once

#include <cstdint>

// The characters K5JT: the third word of the JVMTI host's VM record.
constexpr uintptr_t kHostVmIdentifier = 0x4B354A54;

struct HostVmServices {
  // The VM argument that starts with the prefix, as the K5 VM keeps its command line
  // ("-Xanalyze:st=true"); null when there is none. The text lives as long as the process.
  const char* (*findArgument)(const char* prefix);
};

struct HostVmRecord {
  const void* functions;  // the JNI invocation table
  uintptr_t reserved;
  uintptr_t identifier;  // kHostVmIdentifier
  const HostVmServices* services;
};

// The host's services when the VM record is the host's, else null.
inline const HostVmServices* hostVmServices(const void* vm) {
  const auto* record = static_cast<const HostVmRecord*>(vm);
  return record != nullptr && record->identifier == kHostVmIdentifier ? record->services : nullptr;
}

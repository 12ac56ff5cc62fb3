// Failure injection: the seams of the simulated device ask here whether the call in hand should
// fail. Tests arm failures through the control interface (vork/control.h); any program can be run
// under failures with the environment variable VORK_FAULTS, read once when the core library loads:
// comma-separated `kind@after` (the call after `after` successful ones fails, once) or
// `kind@after*count` (`count` calls fail from then on, 0 meaning every call), kinds as named by
// VorkFault_Name. With VORK_FAULTS set, each process writes `vork-faults: <kind> fired <n>` for
// every armed kind to standard error as it exits.
#pragma once

extern "C" {

enum VorkFaultKind {
  VORK_FAULT_MEMORY,     // LocalAlloc, the toolkit's record memory, opening a wave-output device
  VORK_FAULT_FILE,       // creating, reading and writing files
  VORK_FAULT_SERIAL,     // serial port reads, writes, ClearCommError
  VORK_FAULT_SOCKET,     // Winsock connect, send, recv, accept
  VORK_FAULT_RADIO,      // inquiry and discovery starts, link connects and writes (a failed write drops the link)
  VORK_FAULT_WINDOW,     // creating windows, device contexts and bitmaps
  VORK_FAULT_VM_MEMORY,  // the K5 port library's memory
  VORK_FAULT_KINDS
};

// Whether this call of the kind fails. Answers 0 at once while nothing of the kind is armed.
int VorkFault_Fires(enum VorkFaultKind kind);
// "memory", "file", "serial", "socket", "radio", "window", "vm-memory".
const char* VorkFault_Name(enum VorkFaultKind kind);
}

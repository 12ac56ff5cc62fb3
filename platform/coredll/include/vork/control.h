// Control interface of the simulated device, for tests and the demo only: the system's own
// code never includes this header.
#pragma once

#include <cstdint>
#include <string>

#include "vork/faults.h"

extern "C" {

// Points the platform at another device root (creates it); forgets cached registry state.
void VorkControl_SetDeviceRoot(const char* hostPath);
const char* VorkControl_DeviceRoot();
// Waits and sleeps run `scale` times faster (and GetTickCount runs that much faster).
// Also taken from the environment variable VORK_CLOCK_SCALE at start.
void VorkControl_SetClockScale(unsigned scale);
unsigned VorkControl_ClockScale();
// Forgets the registry's cached contents so the next call reads registry.reg again.
void VorkControl_ReloadRegistry();
// Raises line error flags (CE_FRAME, CE_OVERRUN, ...) on every open handle of COM port
// `number` in this process, as the driver would on a line fault; the next ClearCommError
// answers and clears them. Answers the number of handles reached.
int VorkControl_RaiseCommError(unsigned number, uint32_t errors);

// Failure injection (see vork/faults.h): the call of the kind that follows `after` successful
// ones fails, and so do the next ones until `count` have failed (0: every call from then on).
// Arming again starts over; the count of failures caused restarts at 0.
void VorkControl_ArmFault(enum VorkFaultKind kind, unsigned after, unsigned count);
void VorkControl_DisarmFault(enum VorkFaultKind kind);
// How many calls of the kind failed since it was last armed.
unsigned VorkControl_FaultsFired(enum VorkFaultKind kind);
// Reads a VORK_FAULTS text and arms what it names; answers 0 (and arms nothing) when a part of it
// cannot be read.
int VorkControl_ArmFaults(const char* text);
}

// Control interface of the simulated wave-output device, for tests and the demo only: the
// system's own code never includes this header.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Makes every later waveOutOpen (format queries excepted) fail with `result`, as a device
// that is busy or missing would; 0 opens normally again.
void VorkWaveOut_RefuseOpen(unsigned result);
// The number of wave-output devices open in this process now.
int VorkWaveOut_OpenDevices();
// Copies the host path of the capture file of the device opened last into `buffer` (empty
// when there was none or it could not be made); answers the path's length.
size_t VorkWaveOut_LastCapture(char* buffer, size_t size);
// The frames this process has handed to a sound card so far.
uint64_t VorkWaveOut_CardFrames();
}

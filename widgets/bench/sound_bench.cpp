// Costs of starting and stopping a sound: the floor is what any player pays the device for one
// buffer (open, prepare, write, reset, unprepare, close) plus copying the samples once; a sound
// adds recognising the data and its playback thread. The samples go to the device as one
// buffer whatever their size, so the cost above the floor should not grow with the size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sound/sound.h"
#include "vork/control.h"

namespace {

std::string root;

void useTemporaryDevice() {
  if (!root.empty()) return;
  char folder[] = "/tmp/vork-sound-bench-XXXXXX";
  if (!mkdtemp(folder)) std::abort();
  root = folder;
  VorkControl_SetDeviceRoot(root.c_str());
  setenv("VORK_SOUND_CARD", "off", 1);
  std::atexit([] { (void)!std::system(("rm -rf '" + root + "'").c_str()); });
}

std::vector<BYTE> waveData(size_t samples) {
  std::vector<BYTE> data(44 + samples, 0x80);
  auto put = [&](size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) data[at + i] = static_cast<BYTE>(value >> (8 * i));
  };
  std::memcpy(&data[0], "RIFF", 4);
  put(4, static_cast<uint32_t>(36 + samples), 4);
  std::memcpy(&data[8], "WAVEfmt ", 8);
  put(16, 16, 4);
  put(20, 1, 2);
  put(22, 1, 2);
  put(24, 8000, 4);
  put(28, 8000, 4);
  put(32, 1, 2);
  put(34, 8, 2);
  std::memcpy(&data[36], "data", 4);
  put(40, static_cast<uint32_t>(samples), 4);
  return data;
}

void CALLBACK ignore(HWAVEOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

void DeviceFloor(benchmark::State& state) {
  useTemporaryDevice();
  std::vector<BYTE> data = waveData(static_cast<size_t>(state.range(0)));
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8, 0};
  for (auto _ : state) {
    std::vector<BYTE> copy(data.begin() + 44, data.end());
    HWAVEOUT device = nullptr;
    waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(ignore), 0, CALLBACK_FUNCTION);
    WAVEHDR header{};
    header.lpData = reinterpret_cast<LPSTR>(copy.data());
    header.dwBufferLength = static_cast<DWORD>(copy.size());
    header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
    header.dwLoops = 0x7FFFFFFF;
    waveOutPrepareHeader(device, &header, sizeof header);
    waveOutWrite(device, &header, sizeof header);
    waveOutReset(device);
    waveOutUnprepareHeader(device, &header, sizeof header);
    waveOutClose(device);
  }
}

void SoundPlayStop(benchmark::State& state) {
  useTemporaryDevice();
  std::vector<BYTE> data = waveData(static_cast<size_t>(state.range(0)));
  ErrorState error{};
  Sound* sound = soundNew(&error);
  for (auto _ : state) {
    soundPlay(sound, data.data(), static_cast<int32_t>(data.size()), -1, &error);
    soundStop(sound);
  }
  if (error.code != 0) state.SkipWithError("play failed");
  soundDispose(sound);
}

BENCHMARK(DeviceFloor)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20)->UseRealTime();
BENCHMARK(SoundPlayStop)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The wave-output device. Each open device has a thread of its own that plays the written
// buffers at their sample rate on the device clock (so the fast clock shortens playback too),
// appends what it plays to a capture file and, when the machine has a sound card and the
// clock runs at its real speed, plays it through ALSA as well. The same thread calls the
// owner's notification function.
//
// Capture files: <device root>/sound/waveout-<process id>-<n>.wav, one per opened device
// (n counts the opens of the process), a WAV in the device's format whose data grows as the
// device plays; the sizes in its header are kept current, so it is a valid file at any time.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "mmsystem.h"
#include "vork/core_internal.h"
#include "vork/faults.h"
#include "vork/text.h"
#include "vork/waveout_control.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---- Formats ---------------------------------------------------------------------------------

const DWORD lowestRate = 1000;
const DWORD highestRate = 192000;
const WORD mostChannels = 8;

bool formatAccepted(const WAVEFORMATEX& format) {
  switch (format.wFormatTag) {
    case WAVE_FORMAT_PCM:
      if (format.wBitsPerSample != 8 && format.wBitsPerSample != 16 && format.wBitsPerSample != 24 &&
          format.wBitsPerSample != 32)
        return false;
      break;
    case WAVE_FORMAT_MULAW:
    case WAVE_FORMAT_ALAW:
      if (format.wBitsPerSample != 8) return false;
      break;
    default: return false;
  }
  if (format.nChannels < 1 || format.nChannels > mostChannels) return false;
  if (format.nSamplesPerSec < lowestRate || format.nSamplesPerSec > highestRate) return false;
  if (format.nBlockAlign != format.nChannels * format.wBitsPerSample / 8) return false;
  return format.nAvgBytesPerSec == format.nSamplesPerSec * format.nBlockAlign;
}

// ---- Capture file ------------------------------------------------------------------------------

void putLittle(unsigned char* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

struct Capture {
  int fd = -1;
  std::string path;
  uint32_t headerSize = 0;  // bytes before the samples
  uint32_t dataBytes = 0;
};

// Room left for samples before the RIFF sizes would overflow.
const uint32_t captureLimit = 0xFFFFFF00u;

void writeSizes(Capture& capture, uint32_t pad) {
  unsigned char size[4];
  putLittle(size, capture.headerSize - 8 + capture.dataBytes + pad, 4);
  if (pwrite(capture.fd, size, 4, 4) != 4) return;
  putLittle(size, capture.dataBytes, 4);
  (void)!pwrite(capture.fd, size, 4, capture.headerSize - 4);
}

void captureOpen(Capture& capture, const WAVEFORMATEX& format, unsigned number) {
  std::string folder = vork::deviceRoot() + "/sound";
  mkdir(folder.c_str(), 0777);
  char name[64];
  std::snprintf(name, sizeof name, "/waveout-%d-%04u.wav", static_cast<int>(getpid()), number);
  capture.path = folder + name;
  capture.fd = open(capture.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (capture.fd < 0) {
    capture.path.clear();
    return;
  }
  // PCM has the plain 16-byte format chunk; the companded formats carry the extra-size field.
  bool pcm = format.wFormatTag == WAVE_FORMAT_PCM;
  uint32_t formatSize = pcm ? 16 : 18;
  capture.headerSize = 12 + 8 + formatSize + 8;
  unsigned char header[64] = {};
  std::memcpy(header, "RIFF", 4);
  putLittle(header + 4, capture.headerSize - 8, 4);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  putLittle(header + 16, formatSize, 4);
  putLittle(header + 20, format.wFormatTag, 2);
  putLittle(header + 22, format.nChannels, 2);
  putLittle(header + 24, format.nSamplesPerSec, 4);
  putLittle(header + 28, format.nAvgBytesPerSec, 4);
  putLittle(header + 32, format.nBlockAlign, 2);
  putLittle(header + 34, format.wBitsPerSample, 2);
  unsigned char* data = header + 20 + formatSize;
  std::memcpy(data, "data", 4);
  if (write(capture.fd, header, capture.headerSize) != static_cast<ssize_t>(capture.headerSize)) {
    close(capture.fd);
    capture.fd = -1;
  }
}

void captureAppend(Capture& capture, const char* bytes, uint32_t count) {
  if (capture.fd < 0) return;
  count = std::min(count, captureLimit - capture.dataBytes);
  if (count == 0) return;
  ssize_t written = pwrite(capture.fd, bytes, count, capture.headerSize + capture.dataBytes);
  if (written <= 0) return;
  capture.dataBytes += static_cast<uint32_t>(written);
  writeSizes(capture, 0);
}

void captureClose(Capture& capture) {
  if (capture.fd < 0) return;
  if (capture.dataBytes % 2) {  // a chunk's content is padded to an even length
    const char pad = 0;
    if (pwrite(capture.fd, &pad, 1, capture.headerSize + capture.dataBytes) == 1) writeSizes(capture, 1);
  }
  close(capture.fd);
  capture.fd = -1;
}

// ---- Sound card (ALSA, loaded when first needed) ---------------------------------------------

struct Alsa {
  bool tried = false;
  void* library = nullptr;
  decltype(&snd_pcm_open) open = nullptr;
  decltype(&snd_pcm_set_params) setParams = nullptr;
  decltype(&snd_pcm_writei) writei = nullptr;
  decltype(&snd_pcm_recover) recover = nullptr;
  decltype(&snd_pcm_drop) drop = nullptr;
  decltype(&snd_pcm_prepare) prepare = nullptr;
  decltype(&snd_pcm_nonblock) nonblock = nullptr;
  decltype(&snd_pcm_drain) drain = nullptr;
  decltype(&snd_pcm_close) close = nullptr;
};

std::mutex& alsaLock = *new std::mutex;
Alsa alsa;

// ALSA reports a missing card on standard error; a device without one is silent.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

template <typename T>
bool symbol(void* library, const char* name, T& into) {
  into = reinterpret_cast<T>(dlsym(library, name));
  return into != nullptr;
}

const Alsa* loadAlsa() {
  std::lock_guard<std::mutex> guard(alsaLock);
  if (alsa.tried) return alsa.library ? &alsa : nullptr;
  alsa.tried = true;
  void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  decltype(&snd_lib_error_set_handler) setHandler = nullptr;
  if (!symbol(library, "snd_pcm_open", alsa.open) || !symbol(library, "snd_pcm_set_params", alsa.setParams) ||
      !symbol(library, "snd_pcm_writei", alsa.writei) || !symbol(library, "snd_pcm_recover", alsa.recover) ||
      !symbol(library, "snd_pcm_drop", alsa.drop) || !symbol(library, "snd_pcm_prepare", alsa.prepare) ||
      !symbol(library, "snd_pcm_nonblock", alsa.nonblock) || !symbol(library, "snd_pcm_drain", alsa.drain) ||
      !symbol(library, "snd_pcm_close", alsa.close) ||
      !symbol(library, "snd_lib_error_set_handler", setHandler)) {
    dlclose(library);
    return nullptr;
  }
  setHandler(quietAlsa);
  alsa.library = library;
  return &alsa;
}

bool alsaFormat(const WAVEFORMATEX& format, snd_pcm_format_t& out) {
  if (format.wFormatTag == WAVE_FORMAT_MULAW) out = SND_PCM_FORMAT_MU_LAW;
  else if (format.wFormatTag == WAVE_FORMAT_ALAW) out = SND_PCM_FORMAT_A_LAW;
  else if (format.wBitsPerSample == 8) out = SND_PCM_FORMAT_U8;
  else if (format.wBitsPerSample == 16) out = SND_PCM_FORMAT_S16_LE;
  else if (format.wBitsPerSample == 24) out = SND_PCM_FORMAT_S24_3LE;
  else if (format.wBitsPerSample == 32) out = SND_PCM_FORMAT_S32_LE;
  else return false;
  return true;
}

std::atomic<uint64_t> cardFrames{0};

// The sound card plays in real time only; with a fast clock (tests) or VORK_SOUND_CARD=off it
// is left alone. Any other VORK_SOUND_CARD names the ALSA device to use instead of "default".
snd_pcm_t* cardOpen(const WAVEFORMATEX& format) {
  const char* setting = std::getenv("VORK_SOUND_CARD");
  if ((setting && std::strcmp(setting, "off") == 0) || vork::clockScale() != 1) return nullptr;
  const char* name = setting && *setting ? setting : "default";
  snd_pcm_format_t cardFormat;
  if (!alsaFormat(format, cardFormat)) return nullptr;
  const Alsa* card = loadAlsa();
  if (!card) return nullptr;
  snd_pcm_t* pcm = nullptr;
  if (card->open(&pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
  if (card->setParams(pcm, cardFormat, SND_PCM_ACCESS_RW_INTERLEAVED, format.nChannels, format.nSamplesPerSec,
                      1, 200000) < 0) {
    card->close(pcm);
    return nullptr;
  }
  return pcm;
}

// Hands samples to the card without waiting: the device thread keeps the time, and what the
// card cannot take at once is dropped rather than delaying the device.
void cardWrite(snd_pcm_t* pcm, const WAVEFORMATEX& format, const char* bytes, uint32_t count) {
  if (!pcm) return;
  snd_pcm_uframes_t frames = count / format.nBlockAlign;
  while (frames > 0) {
    snd_pcm_sframes_t done = alsa.writei(pcm, bytes, frames);
    if (done == -EAGAIN) return;
    if (done < 0) {
      if (alsa.recover(pcm, static_cast<int>(done), 1) < 0) return;
      continue;
    }
    frames -= static_cast<snd_pcm_uframes_t>(done);
    cardFrames += static_cast<uint64_t>(done);
    bytes += done * format.nBlockAlign;
  }
}

void cardStop(snd_pcm_t* pcm) {
  if (!pcm) return;
  alsa.drop(pcm);
  alsa.prepare(pcm);
}

void cardClose(snd_pcm_t* pcm) {
  if (!pcm) return;
  alsa.nonblock(pcm, 0);
  alsa.drain(pcm);
  alsa.close(pcm);
}

// ---- Devices -------------------------------------------------------------------------------------

struct Notification {
  UINT message;
  DWORD_PTR param;
};

struct WaveDevice {
  std::mutex lock;
  std::condition_variable changed;
  WAVEFORMATEX format;
  LPWAVECALLBACK callback;
  DWORD_PTR instance;
  std::deque<WAVEHDR*> queue;             // written and not yet done, in order
  std::deque<Notification> notifications; // waiting for the device thread
  uint64_t resets = 0;
  bool closing = false;
  bool opened = false;   // WOM_OPEN delivered
  bool finished = false; // WOM_CLOSE delivered, the thread is ending
  std::thread thread;
  Capture capture;
  snd_pcm_t* card = nullptr;
};

// Devices may still play while the process ends, so this state is never destroyed.
std::mutex& devicesLock = *new std::mutex;
std::set<WaveDevice*>& devices = *new std::set<WaveDevice*>;
unsigned opens = 0;
MMRESULT refusal = MMSYSERR_NOERROR;
std::string& lastCapture = *new std::string;

// Header flags are written whole and atomically: a program may watch WHDR_DONE from any
// thread while the device plays.
void publishFlags(WAVEHDR* header, DWORD flags) { __atomic_store_n(&header->dwFlags, flags, __ATOMIC_SEQ_CST); }

HWAVEOUT handleOf(WaveDevice* device) { return reinterpret_cast<HWAVEOUT>(device); }

WaveDevice* deviceOf(HWAVEOUT handle) {
  auto* device = reinterpret_cast<WaveDevice*>(handle);
  std::lock_guard<std::mutex> guard(devicesLock);
  return devices.count(device) ? device : nullptr;
}

void notify(WaveDevice* device, UINT message, DWORD_PTR param) {
  if (device->callback) device->callback(handleOf(device), message, device->instance, param, 0);
}

// Delivers what is waiting, with the lock released around each call.
void deliver(WaveDevice* device, std::unique_lock<std::mutex>& lock) {
  // A notification leaves the queue once its call has returned, so that a reset waiting for
  // an empty queue returns after its buffers were handed back.
  while (!device->notifications.empty()) {
    Notification next = device->notifications.front();
    lock.unlock();
    notify(device, next.message, next.param);
    lock.lock();
    device->notifications.pop_front();
  }
  device->changed.notify_all();
}

Clock::duration hostTime(uint64_t bytes, DWORD bytesPerSecond) {
  // Nanoseconds on the host for `bytes` at the device's rate, on the device clock.
  long double nanos = static_cast<long double>(bytes) * 1e9L / bytesPerSecond / vork::clockScale();
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(static_cast<int64_t>(nanos)));
}

// Plays one buffer with its loops. Answers false when a reset cut it short.
bool play(WaveDevice* device, std::unique_lock<std::mutex>& lock, WAVEHDR* header) {
  const uint64_t resets = device->resets;
  const WAVEFORMATEX& format = device->format;
  const bool loops = (header->dwFlags & (WHDR_BEGINLOOP | WHDR_ENDLOOP)) == (WHDR_BEGINLOOP | WHDR_ENDLOOP);
  const uint64_t rounds = loops ? std::max<DWORD>(header->dwLoops, 1) : 1;
  const uint32_t length = header->dwBufferLength - header->dwBufferLength % format.nBlockAlign;
  const uint32_t chunk = std::max<uint32_t>(format.nBlockAlign,
                                            format.nAvgBytesPerSec / 50 / format.nBlockAlign * format.nBlockAlign);
  const char* samples = header->lpData;
  const Clock::time_point start = Clock::now();
  uint64_t played = 0;
  auto cut = [&] { return device->resets != resets; };
  for (uint64_t round = 0; round < rounds && length > 0; ++round) {
    for (uint32_t offset = 0; offset < length; offset += chunk) {
      // Each chunk goes out when the device reaches it.
      if (device->changed.wait_until(lock, start + hostTime(played, format.nAvgBytesPerSec), cut)) return false;
      uint32_t count = std::min(chunk, length - offset);
      lock.unlock();
      captureAppend(device->capture, samples + offset, count);
      cardWrite(device->card, format, samples + offset, count);
      lock.lock();
      played += count;
    }
  }
  // The buffer is done when its last sample has played.
  return !device->changed.wait_until(lock, start + hostTime(played, format.nAvgBytesPerSec), cut);
}

void runPlaybackThread(WaveDevice* device) {
  std::unique_lock<std::mutex> lock(device->lock);
  lock.unlock();
  notify(device, WOM_OPEN, 0);
  lock.lock();
  device->opened = true;
  device->changed.notify_all();
  for (;;) {
    deliver(device, lock);
    if (device->queue.empty()) {
      if (device->closing) break;
      device->changed.wait(lock, [&] {
        return !device->queue.empty() || device->closing || !device->notifications.empty();
      });
      continue;
    }
    WAVEHDR* header = device->queue.front();
    if (play(device, lock, header)) {
      device->queue.pop_front();
      publishFlags(header, (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE);
      device->notifications.push_back({WOM_DONE, reinterpret_cast<DWORD_PTR>(header)});
    } else {
      cardStop(device->card);
    }
  }
  lock.unlock();
  notify(device, WOM_CLOSE, 0);
  lock.lock();
  device->finished = true;
  device->changed.notify_all();
}

bool headerUsable(LPWAVEHDR header, UINT size) { return header && size >= sizeof(WAVEHDR); }

}  // namespace

UINT waveOutGetNumDevs() { return 1; }

MMRESULT waveOutOpen(LPHWAVEOUT handle, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags) {
  if (deviceId != 0 && deviceId != WAVE_MAPPER) return MMSYSERR_BADDEVICEID;
  if (!format) return MMSYSERR_INVALPARAM;
  DWORD kind = flags & CALLBACK_TYPEMASK;
  if (kind != CALLBACK_NULL && kind != CALLBACK_FUNCTION) return MMSYSERR_NOTSUPPORTED;
  if (!formatAccepted(*format)) return WAVERR_BADFORMAT;
  if (flags & WAVE_FORMAT_QUERY) return MMSYSERR_NOERROR;
  if (!handle) return MMSYSERR_INVALPARAM;
  if (VorkFault_Fires(VORK_FAULT_MEMORY)) return MMSYSERR_NOMEM;  // the device's buffers
  unsigned number;
  {
    std::lock_guard<std::mutex> guard(devicesLock);
    if (refusal != MMSYSERR_NOERROR) return refusal;
    number = ++opens;
  }
  auto* device = new (std::nothrow) WaveDevice;
  if (!device) return MMSYSERR_NOMEM;
  device->format = *format;
  device->format.cbSize = 0;
  device->callback = kind == CALLBACK_FUNCTION ? reinterpret_cast<LPWAVECALLBACK>(callback) : nullptr;
  device->instance = instance;
  captureOpen(device->capture, device->format, number);
  device->card = cardOpen(device->format);
  {
    std::lock_guard<std::mutex> guard(devicesLock);
    devices.insert(device);
    lastCapture = device->capture.path;
  }
  try {
    device->thread = std::thread(runPlaybackThread, device);
  } catch (const std::system_error&) {
    {
      std::lock_guard<std::mutex> guard(devicesLock);
      devices.erase(device);
    }
    captureClose(device->capture);
    cardClose(device->card);
    delete device;
    return MMSYSERR_NOMEM;
  }
  std::unique_lock<std::mutex> lock(device->lock);
  device->changed.wait(lock, [&] { return device->opened; });
  *handle = handleOf(device);
  return MMSYSERR_NOERROR;
}

namespace {

// Prepares a header for the device or takes it back; a header still queued stays as it is.
MMRESULT markPrepared(HWAVEOUT handle, LPWAVEHDR header, UINT size, bool prepared) {
  WaveDevice* device = deviceOf(handle);
  if (!device) return MMSYSERR_INVALHANDLE;
  if (!headerUsable(header, size) || (prepared && !header->lpData && header->dwBufferLength)) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> guard(device->lock);
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  publishFlags(header, prepared ? header->dwFlags | WHDR_PREPARED : header->dwFlags & ~WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

}  // namespace

MMRESULT waveOutPrepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
  return markPrepared(handle, header, size, true);
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
  return markPrepared(handle, header, size, false);
}

MMRESULT waveOutWrite(HWAVEOUT handle, LPWAVEHDR header, UINT size) {
  WaveDevice* device = deviceOf(handle);
  if (!device) return MMSYSERR_INVALHANDLE;
  if (!headerUsable(header, size)) return MMSYSERR_INVALPARAM;
  std::lock_guard<std::mutex> guard(device->lock);
  if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  publishFlags(header, (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE);
  device->queue.push_back(header);
  device->changed.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT handle) {
  WaveDevice* device = deviceOf(handle);
  if (!device) return MMSYSERR_INVALHANDLE;
  std::unique_lock<std::mutex> lock(device->lock);
  for (WAVEHDR* header : device->queue) {
    publishFlags(header, (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE);
    device->notifications.push_back({WOM_DONE, reinterpret_cast<DWORD_PTR>(header)});
  }
  device->queue.clear();
  ++device->resets;
  device->changed.notify_all();
  // The buffers are back with their owner, notified, when the reset returns.
  if (device->thread.get_id() != std::this_thread::get_id())
    device->changed.wait(lock, [&] { return device->notifications.empty(); });
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT handle) {
  WaveDevice* device = deviceOf(handle);
  if (!device) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard<std::mutex> guard(device->lock);
    if (!device->queue.empty()) return WAVERR_STILLPLAYING;
    if (device->closing) return MMSYSERR_INVALHANDLE;
    device->closing = true;
    device->changed.notify_all();
  }
  {
    std::lock_guard<std::mutex> guard(devicesLock);
    devices.erase(device);
  }
  device->thread.join();
  captureClose(device->capture);
  cardClose(device->card);
  delete device;
  return MMSYSERR_NOERROR;
}

extern "C" void VorkWaveOut_RefuseOpen(unsigned result) {
  std::lock_guard<std::mutex> guard(devicesLock);
  refusal = result;
}

extern "C" int VorkWaveOut_OpenDevices() {
  std::lock_guard<std::mutex> guard(devicesLock);
  return static_cast<int>(devices.size());
}

extern "C" size_t VorkWaveOut_LastCapture(char* buffer, size_t size) {
  std::lock_guard<std::mutex> guard(devicesLock);
  if (buffer && size) {
    size_t count = std::min(size - 1, lastCapture.size());
    std::memcpy(buffer, lastCapture.data(), count);
    buffer[count] = 0;
  }
  return lastCapture.size();
}

extern "C" uint64_t VorkWaveOut_CardFrames() { return cardFrames.load(); }

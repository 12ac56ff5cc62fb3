// Sounds. Java hands over the bytes of a WAV or AU file and a repeat count; the samples are
// copied and written to the wave-output device as one buffer that the device itself repeats.
// A playback thread per sound writes the buffer, waits until the device has played it (or was
// reset by a stop) and closes the device.
#include "sound/sound.h"

#include <cstdlib>
#include <cstring>

namespace {

// Loop count handed to the device for a repeat count of -1. It is the largest positive 32-bit
// value, used in place of a count that never ends.
const DWORD endlessLoops = 0x7FFFFFFFu;
// Stack size asked for each playback thread, which only writes the buffer, waits and cleans up.
const size_t playbackStack = 64 * 1024;

// Reads four bytes as an unsigned little-endian value, the byte order of RIFF headers. For
// example, bytes 10 00 00 00 give 16.
uint32_t little32(const BYTE* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}
// Two-byte little-endian value, for fields of the format chunk such as the tag, the channels and
// the bits per sample.
uint16_t little16(const BYTE* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
// Big-endian, the byte order of AU headers. For example, bytes 00 00 00 18 give 24.
uint32_t big32(const BYTE* at) {
  return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | uint32_t(at[3]);
}

// Walks the RIFF chunks looking for "fmt " and "data". On success it fills the sound's format
// fields, and samples points into the caller's data without copying it.
bool recogniseWave(Sound* sound, const BYTE* data, uint32_t length) {
  // More than 12 bytes are needed: the "RIFF" tag, its size word and the "WAVE" form tag.
  if (length < 13 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) return false;
  // The RIFF size counts every byte after the first 8, so it must be exactly length minus 8. For
  // example, a 44-byte file holds 36 there. Any trailing or missing bytes reject the data.
  // Widening to 64 bits keeps a size near 4 GiB from wrapping.
  if (uint64_t(little32(data + 4)) + 8 != length) return false;
  const BYTE* format = nullptr;
  const BYTE* samples = nullptr;
  uint32_t sampleSize = 0;
  // Chunks follow each other without pad bytes. A chunk header or content that would reach
  // past the data makes the data unreadable.
  for (uint64_t at = 12; at < length;) {
    if (at + 8 > length) return false;
    const BYTE* chunk = data + at;
    uint32_t size = little32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // Only the first 16 bytes of the format body are read, up to the bits per sample at offset
      // 14. So only those bytes must lie inside the data, whatever the chunk's size says.
      if (at + 8 + 16 > length) return false;
      format = chunk + 8;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (at + 8 + size > length) return false;
      // A later data chunk replaces an earlier one, and the same holds for "fmt ".
      samples = chunk + 8;
      sampleSize = size;
    }
    // Steps past the 8-byte header and the content, in 64 bits so a huge size cannot wrap. A step
    // past length ends the loop. For example, at 12 with a fmt size of 16, the next chunk is at
    // 36.
    at += uint64_t(8) + size;
  }
  // Both chunks are required. If either is absent the data is rejected.
  if (!format || !samples) return false;
  // Format tag 1 gives PCM, 6 gives A-law and 7 gives μ-law. Any other tag rejects the data.
  switch (little16(format)) {
    case 1: sound->encoding = SOUND_ENCODING_PCM; break;
    case 6: sound->encoding = SOUND_ENCODING_ALAW; break;
    case 7: sound->encoding = SOUND_ENCODING_MULAW; break;
    default: return false;
  }
  // The fmt body's offsets are 2 for channels, 4 for the rate and 14 for bits. The average rate
  // and block alignment in between are skipped, because fillFormat derives them.
  sound->channels = little16(format + 2);
  sound->sampleRate = static_cast<int32_t>(little32(format + 4));
  sound->bitsPerSample = little16(format + 14);
  sound->sampleSize = sampleSize;
  // Still the caller's bytes. soundPlay copies them before the call returns.
  sound->samples = const_cast<BYTE*>(samples);
  return true;
}

// The AU header is big-endian: magic, data offset, data size, encoding, sample rate and channels,
// one 32-bit word each.
bool recogniseAu(Sound* sound, const BYTE* data, uint32_t length) {
  // More than 28 bytes are required.
  if (length <= 28 || std::memcmp(data, ".snd", 4) != 0) return false;
  uint32_t offset = big32(data + 4), size = big32(data + 8);
  // Offset plus size must equal length exactly, so the samples run to the end of the data. For
  // example, offset 32 and size 1000 need 1032 bytes.
  if (uint64_t(offset) + size != length) return false;
  // The encoding word sets both encoding and bits. Code 1 is 8-bit μ-law, and codes 2 to 5 are 8-,
  // 16-, 24- and 32-bit PCM.
  switch (big32(data + 12)) {
    case 1: sound->encoding = SOUND_ENCODING_MULAW; sound->bitsPerSample = 8; break;
    case 2: sound->encoding = SOUND_ENCODING_PCM; sound->bitsPerSample = 8; break;
    case 3: sound->encoding = SOUND_ENCODING_PCM; sound->bitsPerSample = 16; break;
    case 4: sound->encoding = SOUND_ENCODING_PCM; sound->bitsPerSample = 24; break;
    case 5: sound->encoding = SOUND_ENCODING_PCM; sound->bitsPerSample = 32; break;
    default: return false;
  }
  sound->sampleRate = static_cast<int32_t>(big32(data + 16));
  sound->channels = static_cast<int32_t>(big32(data + 20));
  sound->sampleSize = size;
  sound->samples = const_cast<BYTE*>(data + offset);
  return true;
}

// Sequentially consistent store, because the playback thread writes the state while the Java
// thread reads it through soundState.
void setState(Sound* sound, int32_t state) { __atomic_store_n(&sound->state, state, __ATOMIC_SEQ_CST); }

// PCM, and any value other than μ-law or A-law, gives WAVE_FORMAT_PCM.
WORD formatTag(int32_t encoding) {
  switch (encoding) {
    case SOUND_ENCODING_MULAW: return WAVE_FORMAT_MULAW;
    case SOUND_ENCODING_ALAW: return WAVE_FORMAT_ALAW;
    default: return WAVE_FORMAT_PCM;
  }
}

// Fills the player's wave format from the sound. False when a value does not fit the format's
// fields, which no device plays.
bool fillFormat(Sound* sound) {
  WAVEFORMATEX& format = sound->player->format;
  if (sound->channels < 0 || sound->channels > 0xFFFF || sound->bitsPerSample < 0 || sound->bitsPerSample > 0xFFFF)
    return false;
  // Bytes per sample frame. For example, 16-bit stereo gives 16*2/8 = 4. Computing in 64 bits
  // keeps large field values from overflowing before the range check.
  int64_t alignment = int64_t(sound->bitsPerSample) * sound->channels / 8;
  // Bytes per second is the rate times the frame size. For example, 44100 × 4 gives 176400. The
  // rate is read as unsigned, so a negative rate becomes a large value that the check below can
  // reject.
  int64_t average = int64_t(static_cast<uint32_t>(sound->sampleRate)) * alignment;
  if (alignment > 0xFFFF || average > 0xFFFFFFFFll) return false;
  format.wFormatTag = formatTag(sound->encoding);
  format.nChannels = static_cast<WORD>(sound->channels);
  format.nSamplesPerSec = static_cast<DWORD>(sound->sampleRate);
  format.nBlockAlign = static_cast<WORD>(alignment);
  format.nAvgBytesPerSec = static_cast<DWORD>(average);
  format.wBitsPerSample = static_cast<WORD>(sound->bitsPerSample);
  // No extra format bytes follow the structure.
  format.cbSize = 0;
  return true;
}

// The device calls this with the player as instance. It tracks the open device handle and signals
// doneEvent when the buffer comes back, including when a reset returns it early.
void CALLBACK deviceNotification(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
  auto* player = reinterpret_cast<SoundPlayer*>(instance);
  switch (message) {
    // soundStop tests player->device under the lock to decide whether anything is playing.
    case WOM_OPEN: player->device = device; break;
    case WOM_CLOSE: player->device = nullptr; break;
    case WOM_DONE: SetEvent(player->doneEvent); break;
  }
}

// Body of the playback thread. It writes the buffer and signals startedEvent, then waits for the
// buffer to come back. Under the lock it unprepares and closes the device and marks the sound
// stopped. Last it frees the samples and signals finishedEvent.
DWORD playback(LPVOID parameter) {
  auto* sound = static_cast<Sound*>(parameter);
  SoundPlayer* player = sound->player;
  // The event starts signalled and may hold a stale signal, so it is cleared. The wait then
  // returns only for this buffer.
  ResetEvent(player->doneEvent);
  MMRESULT written = waveOutWrite(player->device, &player->header, sizeof player->header);
  // Signalled even when the write failed, so soundPlay's wait always ends. A failed write skips
  // the wait for done and goes straight to clean-up.
  SetEvent(player->startedEvent);
  if (written == MMSYSERR_NOERROR) WaitForSingleObject(player->doneEvent, INFINITE);
  // The device is closed under the same lock that soundStop holds while it tests player->device
  // and resets the device.
  EnterCriticalSection(&player->lock);
  waveOutUnprepareHeader(player->device, &player->header, sizeof player->header);
  waveOutClose(player->device);
  setState(sound, SOUND_STOPPED);
  LeaveCriticalSection(&player->lock);
  // Freed outside the lock, after the state already reads stopped.
  std::free(sound->samples);
  sound->samples = nullptr;
  // Wakes a soundStop waiting for the clean-up to complete.
  SetEvent(player->finishedEvent);
  return 0;
}

// Accepts a partly built player, as soundNew's failure path passes, by skipping null handles. The
// critical section is not touched here, so soundDispose deletes it before calling.
void releasePlayer(SoundPlayer* player) {
  if (player->thread) CloseHandle(player->thread);
  if (player->doneEvent) CloseHandle(player->doneEvent);
  if (player->startedEvent) CloseHandle(player->startedEvent);
  if (player->finishedEvent) CloseHandle(player->finishedEvent);
  std::memset(player, 0, sizeof *player);
  std::free(player);
}

// A failed play: the private samples go, nothing plays.
void failPlay(Sound* sound, ErrorState* error) {
  std::free(sound->samples);
  sound->samples = nullptr;
  setState(sound, SOUND_STOPPED);
  Win32Error_SetError(error, HVL_ERROR_FAILED, nullptr);
}

}  // namespace

// Atomic load that pairs with setState.
int32_t soundState(const Sound* sound) { return __atomic_load_n(&sound->state, __ATOMIC_SEQ_CST); }

// Tries WAV first, then AU. Null data is rejected before either.
bool soundRecognise(Sound* sound, const BYTE* data, uint32_t length) {
  if (!data) return false;
  return recogniseWave(sound, data, length) || recogniseAu(sound, data, length);
}

// Allocates the record with hvlAllocate and the player with calloc. The player's three events are
// created auto-reset and signalled.
Sound* soundNew(ErrorState* error) {
  auto* sound = static_cast<Sound*>(hvlAllocate(sizeof(Sound)));
  if (!sound) {
    Win32Error_SetError(error, HVL_ERROR_NO_MEMORY, nullptr);
    return nullptr;
  }
  auto* player = static_cast<SoundPlayer*>(std::calloc(1, sizeof(SoundPlayer)));
  if (player) {
    player->doneEvent = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    player->startedEvent = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    player->finishedEvent = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  }
  // If any piece failed, everything is undone: handles closed, record freed, error set and null
  // returned.
  if (!player || !player->doneEvent || !player->startedEvent || !player->finishedEvent) {
    if (player) releasePlayer(player);
    hvlFree(sound);
    Win32Error_SetError(error, HVL_ERROR_FAILED, nullptr);
    return nullptr;
  }
  // The lock is initialised only after every piece succeeded, so the failure path above never has
  // to delete it.
  InitializeCriticalSection(&player->lock);
  sound->player = player;
  sound->state = SOUND_STOPPED;
  return sound;
}

// The sequence is recognise, copy the samples, check the format, open and prepare the device,
// start the thread, then wait until the buffer is with the device. On return the state is PLAYING,
// or STOPPED with the error set.
void soundPlay(Sound* sound, const BYTE* data, int32_t length, int32_t repeatCount, ErrorState* error) {
  if (!sound || !sound->player) {
    Win32Error_SetError(error, HVL_ERROR_FAILED, nullptr);
    return;
  }
  // A play while playing is ignored without error, and the new data is dropped.
  if (soundState(sound) == SOUND_PLAYING) return;
  SoundPlayer* player = sound->player;
  // A playback that ended by itself may still be cleaning up (freeing its samples, closing
  // the header): let it finish before the record is filled again.
  if (player->thread) WaitForSingleObject(player->thread, INFINITE);

  sound->data = data;
  sound->dataLength = length;
  setState(sound, SOUND_STOPPED);
  // A negative length is rejected before the unsigned cast, which would turn -1 into 4294967295.
  if (length < 0 || !soundRecognise(sound, data, static_cast<uint32_t>(length))) {
    sound->samples = nullptr;
    sound->data = nullptr;
    Win32Error_SetError(error, HVL_ERROR_FAILED, nullptr);
    return;
  }
  // At least one byte is asked for, so an empty data chunk does not get a null result from
  // malloc(0) that would read as out of memory.
  auto* copy = static_cast<BYTE*>(std::malloc(sound->sampleSize ? sound->sampleSize : 1));
  if (!copy) {
    sound->samples = nullptr;
    sound->data = nullptr;
    Win32Error_SetError(error, HVL_ERROR_NO_MEMORY, nullptr);
    return;
  }
  std::memcpy(copy, sound->samples, sound->sampleSize);
  sound->samples = copy;
  sound->data = nullptr;  // the caller's bytes are not kept past this call

  // This handle belongs to the earlier thread, already waited for above, and is closed before a
  // new thread is made.
  if (player->thread) {
    CloseHandle(player->thread);
    player->thread = nullptr;
  }
  // WAVE_FORMAT_QUERY only asks whether the mapper could open this format, without opening a
  // device. An unplayable format therefore fails before any device is held.
  if (!fillFormat(sound) ||
      waveOutOpen(nullptr, WAVE_MAPPER, &player->format, 0, 0, WAVE_FORMAT_QUERY) != MMSYSERR_NOERROR) {
    failPlay(sound, error);
    return;
  }

  // Every failure below goes back to STOPPED through failPlay.
  setState(sound, SOUND_PLAYING);
  std::memset(&player->header, 0, sizeof player->header);
  player->header.lpData = reinterpret_cast<LPSTR>(sound->samples);
  player->header.dwBufferLength = sound->sampleSize;
  // The buffer is both start and end of the loop, so the device repeats this one buffer dwLoops
  // times.
  player->header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
  // repeatCount counts extra plays. Repeat 0 gives dwLoops 1 and plays once, and repeat 2 plays
  // three times.
  player->header.dwLoops = repeatCount == -1 ? endlessLoops : static_cast<DWORD>(repeatCount) + 1;

  HWAVEOUT device = nullptr;
  // The device notifies deviceNotification with the player, whose open notification stores the
  // handle in player->device. The playback thread writes to that field, not to this local.
  if (waveOutOpen(&device, WAVE_MAPPER, &player->format, reinterpret_cast<DWORD_PTR>(deviceNotification),
                  reinterpret_cast<DWORD_PTR>(player), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
    failPlay(sound, error);
    return;
  }
  // A header must be prepared before it is written. On failure the device just opened is closed.
  if (waveOutPrepareHeader(device, &player->header, sizeof player->header) != MMSYSERR_NOERROR) {
    waveOutClose(device);
    failPlay(sound, error);
    return;
  }

  // The event is still signalled from creation or from an earlier playback, so it is cleared. The
  // wait below then waits for this thread.
  ResetEvent(player->startedEvent);
  player->thread = CreateThread(nullptr, playbackStack, playback, sound, 0, nullptr);
  if (!player->thread) {
    waveOutUnprepareHeader(device, &player->header, sizeof player->header);
    waveOutClose(device);
    failPlay(sound, error);
    return;
  }
  // Returns only once the buffer is with the device, or the write failed. A stop right after play
  // therefore finds the device busy.
  WaitForSingleObject(player->startedEvent, INFINITE);
}

// If a device is open, resets it so the buffer comes back early and wakes the playback thread.
// Then it waits until that thread's clean-up is done.
void soundStop(Sound* sound) {
  if (!sound || !sound->player) return;
  SoundPlayer* player = sound->player;
  EnterCriticalSection(&player->lock);
  if (player->device) {
    // Cleared under the lock before the reset, so the wait returns for this clean-up and not a
    // stale signal.
    ResetEvent(player->finishedEvent);
    waveOutReset(player->device);
    // The lock is released before waiting, because the playback thread takes it to close the
    // device.
    LeaveCriticalSection(&player->lock);
    WaitForSingleObject(player->finishedEvent, INFINITE);
    return;
  }
  LeaveCriticalSection(&player->lock);
}

// Stops, waits for the thread, deletes the lock, releases the player, frees the samples and frees
// the record. The handle must not be used afterwards.
void soundDispose(Sound* sound) {
  if (!sound) return;
  soundStop(sound);
  if (SoundPlayer* player = sound->player) {
    // The playback thread may still be finishing after the device closed; the record and the
    // player go only once it has ended.
    if (player->thread) WaitForSingleObject(player->thread, INFINITE);
    DeleteCriticalSection(&player->lock);
    releasePlayer(player);
    sound->player = nullptr;
  }
  // The samples are null after a finished or failed play, and freeing null does nothing.
  std::free(sound->samples);
  setState(sound, SOUND_RELEASED);
  hvlFree(sound);
}

// ---- Natives of com.zel.hvl.eswt.OS ---------------------------------------------------------------

extern "C" JNIEXPORT jint JNICALL Java_com_zel_hvl_eswt_OS_Sound_1New(JNIEnv* env, jclass) {
  ErrorState error{};
  Sound* sound = soundNew(&error);
  // A non-zero code means the creation failed. It is reported to Java and 0 is returned as the
  // handle.
  if (error.code != 0) {
    HVL_ErrorHandler(env, "Sound_New", &error);
    return 0;
  }
  return hvlHandle(sound);
}

extern "C" JNIEXPORT void JNICALL Java_com_zel_hvl_eswt_OS_Sound_1Play(JNIEnv* env, jclass, jint handle,
                                                                      jbyteArray data, jint length,
                                                                      jint repeatCount) {
  ErrorState error{};
  Sound* sound = hvlRecord<Sound>(handle);
  // Only bytes that the array holds are read.
  jsize available = data ? env->GetArrayLength(data) : 0;
  // A null array, or a length outside the array, fails. The exception is a sound already playing,
  // which ignores the call as soundPlay would.
  if (!data || length < 0 || length > available) {
    if (sound && soundState(sound) == SOUND_PLAYING) return;
    Win32Error_SetError(&error, HVL_ERROR_FAILED, nullptr);
  } else {
    jbyte* bytes = env->GetByteArrayElements(data, nullptr);
    if (!bytes) return;  // the VM has an exception pending
    soundPlay(sound, reinterpret_cast<const BYTE*>(bytes), length, repeatCount, &error);
    // JNI_ABORT releases without copying back, since the array was only read.
    env->ReleaseByteArrayElements(data, bytes, JNI_ABORT);
  }
  if (error.code != 0) HVL_ErrorHandler(env, "Sound_Play", &error);
}

extern "C" JNIEXPORT void JNICALL Java_com_zel_hvl_eswt_OS_Sound_1Stop(JNIEnv*, jclass, jint handle) {
  soundStop(hvlRecord<Sound>(handle));
}

extern "C" JNIEXPORT void JNICALL Java_com_zel_hvl_eswt_OS_Sound_1Dispose(JNIEnv*, jclass, jint handle) {
  soundDispose(hvlRecord<Sound>(handle));
}

// Returns -1 whatever the handle.
extern "C" JNIEXPORT jint JNICALL Java_com_zel_hvl_eswt_OS_Sound_1GetPreferredChunkSize(JNIEnv*, jclass, jint) {
  return -1;
}

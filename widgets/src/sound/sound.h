// Sounds: WAV and AU data played through the wave-output device on a playback thread per sound.
#pragma once

#include "frame/hvl.h"
#include "mmsystem.h"

#define SOUND_RELEASED 0
#define SOUND_STOPPED 1
#define SOUND_PLAYING 2

#define SOUND_ENCODING_PCM 1
#define SOUND_ENCODING_MULAW 2
#define SOUND_ENCODING_ALAW 3

// The device side of a sound. The three events are automatic-reset and start signalled.
struct SoundPlayer {
  HANDLE thread;         // the playback thread of the current or last playback
  HANDLE doneEvent;      // set by the device when the buffer has played
  HANDLE startedEvent;   // set by the playback thread once the buffer is with the device
  HANDLE finishedEvent;  // set by the playback thread when its clean-up is complete
  CRITICAL_SECTION lock; // around closing the device
  WAVEFORMATEX format;
  HWAVEOUT device;       // set by the device's open notification, cleared by its close
  WAVEHDR header;
};

struct Sound {
  int32_t state;          // SOUND_RELEASED, SOUND_STOPPED or SOUND_PLAYING
  int32_t dataLength;     // of the data handed to the last play
  const BYTE* data;       // that data, valid during the play call only
  int32_t encoding;       // SOUND_ENCODING_*
  int32_t channels;
  int32_t sampleRate;
  int32_t bitsPerSample;
  uint32_t sampleSize;    // bytes of samples
  BYTE* samples;          // inside the data, then the private copy that plays
  SoundPlayer* player;
};

// Recognises WAV (RIFF) and AU data: fills the encoding, channels, rate, bits, sample size
// and samples (pointing into the data). False for data that is neither, or unsupported.
bool soundRecognise(Sound* sound, const BYTE* data, uint32_t length);

Sound* soundNew(ErrorState* error);
void soundPlay(Sound* sound, const BYTE* data, int32_t length, int32_t repeatCount, ErrorState* error);
void soundStop(Sound* sound);
void soundDispose(Sound* sound);
// Atomic view of the state, which the playback thread changes.
int32_t soundState(const Sound* sound);

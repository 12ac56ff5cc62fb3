// Recognising WAV and AU data, playing the same sound again and again while its last playback
// is still finishing, and playing with memory failing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "failure_loop.h"
#include "scratch_folder.h"
#include "sound/sound.h"
#include "vork/control.h"
#include "vork/waveout_control.h"

namespace {

// Writes the low `bytes` bytes, least significant first: 16 with 4 bytes gives 10 00 00 00.
void putLittle(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
}
// Always four bytes, most significant first: 24 gives 00 00 00 18.
void putBig(std::string& out, uint32_t value) {
  for (int i = 3; i >= 0; --i) out += static_cast<char>(value >> (8 * i));
}

// The body is always 16 bytes; byte rate and block align are derived, e.g. 2 channels at 22050 Hz
// and 16 bits give 88200 bytes per second and a block of 4.
std::string formatChunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  std::string chunk = "fmt ";
  putLittle(chunk, 16, 4);
  putLittle(chunk, tag, 2);
  putLittle(chunk, channels, 2);
  putLittle(chunk, rate, 4);
  putLittle(chunk, rate * channels * bits / 8, 4);
  putLittle(chunk, channels * bits / 8, 2);
  putLittle(chunk, bits, 2);
  return chunk;
}

// Id, little-endian size, then content; no pad byte is added for odd sizes.
std::string chunk(const char* id, const std::string& content) {
  std::string out = id;
  putLittle(out, static_cast<uint32_t>(content.size()), 4);
  return out + content;
}

// The RIFF size counts "WAVE" plus the chunks, i.e. total length minus 8: 40 bytes of chunks give
// 44.
std::string riff(const std::string& chunks) {
  std::string out = "RIFF";
  putLittle(out, static_cast<uint32_t>(chunks.size() + 4), 4);
  return out + "WAVE" + chunks;
}

// Six big-endian words make a 24-byte header; zeros pad up to offset, so offset 32 leaves 8 zero
// bytes before the samples.
std::string au(uint32_t encoding, uint32_t rate, uint32_t channels, const std::string& samples, uint32_t offset = 24) {
  std::string out = ".snd";
  putBig(out, offset);
  putBig(out, static_cast<uint32_t>(samples.size()));
  putBig(out, encoding);
  putBig(out, rate);
  putBig(out, channels);
  out.resize(offset, '\0');
  return out + samples;
}

// Resets the sound so fields from an earlier case cannot pass for this one.
bool recognise(Sound& sound, const std::string& data) {
  sound = Sound{};
  return soundRecognise(&sound, reinterpret_cast<const BYTE*>(data.data()), static_cast<uint32_t>(data.size()));
}

const std::string samples = "\x01\x02\x03\x04\x05\x06\x07\x08";

TEST(SoundRecognise, WaveFiles) {
  struct Case {
    const char* what;
    std::string data;
    bool recognised;
    int32_t encoding, channels, rate, bits;
  };
  std::string plain = riff(formatChunk(1, 2, 22050, 16) + chunk("data", samples));
  std::string shortSize = plain;
  // Only the low size byte is changed; plain's size is 44, so it cannot borrow into the next byte.
  shortSize[4] = static_cast<char>(shortSize[4] - 1);  // one less than the length minus 8
  std::string longSize = plain;
  longSize[4] = static_cast<char>(longSize[4] + 1);
  std::string tooLongData = riff(formatChunk(1, 1, 8000, 8) + chunk("data", samples));
  // The data chunk's size field sits 4 bytes before the samples at the end; its low byte goes from
  // 8 to 9.
  tooLongData[tooLongData.size() - samples.size() - 4] = 9;  // the data chunk claims one byte more
  // The trailing "LIST" is an id with no size, a chunk header shorter than 8 bytes.
  std::string headerCut = riff(formatChunk(1, 1, 8000, 8) + chunk("data", samples) + "LIST");
  // The format chunk comes after data and is cut to 20 bytes: its header claims 16, but only 12
  // follow.
  std::string formatCut = riff(chunk("data", samples) + formatChunk(1, 1, 8000, 8).substr(0, 20));
  // A chunk after data claims 0xFFFFFFFF bytes; the expected result is still a recognised file,
  // since format and data come before it.
  std::string hugeChunk = riff(formatChunk(1, 1, 8000, 8) + chunk("data", samples) + "junk\xff\xff\xff\xff");
  const Case cases[] = {
      {"pcm", plain, true, SOUND_ENCODING_PCM, 2, 22050, 16},
      {"mu-law", riff(formatChunk(7, 1, 8000, 8) + chunk("data", samples)), true, SOUND_ENCODING_MULAW, 1, 8000, 8},
      {"a-law", riff(formatChunk(6, 1, 8000, 8) + chunk("data", samples)), true, SOUND_ENCODING_ALAW, 1, 8000, 8},
      {"chunks in any order, others skipped",
       riff(chunk("LIST", "abcd") + chunk("data", samples) + chunk("fact", "1234") + formatChunk(1, 1, 11025, 8)),
       true, SOUND_ENCODING_PCM, 1, 11025, 8},
      {"floating point", riff(formatChunk(3, 1, 44100, 32) + chunk("data", samples)), false, 0, 0, 0, 0},
      {"riff size one short", shortSize, false, 0, 0, 0, 0},
      {"riff size one long", longSize, false, 0, 0, 0, 0},
      {"no data chunk", riff(formatChunk(1, 1, 8000, 8)), false, 0, 0, 0, 0},
      {"no format chunk", riff(chunk("data", samples)), false, 0, 0, 0, 0},
      {"not wave", "RIFF\x0c\0\0\0AVI xxxxxxxx", false, 0, 0, 0, 0},
      {"twelve bytes", std::string("RIFF\x04\0\0\0WAVE", 12), false, 0, 0, 0, 0},
      {"data chunk past the end", tooLongData, false, 0, 0, 0, 0},
      {"chunk header cut", headerCut, false, 0, 0, 0, 0},
      {"format chunk cut", formatCut, false, 0, 0, 0, 0},
      {"chunk size past the end", hugeChunk, true, SOUND_ENCODING_PCM, 1, 8000, 8},
  };
  for (const Case& c : cases) {
    Sound sound;
    ASSERT_EQ(recognise(sound, c.data), c.recognised) << c.what;
    if (!c.recognised) continue;
    EXPECT_EQ(sound.encoding, c.encoding) << c.what;
    EXPECT_EQ(sound.channels, c.channels) << c.what;
    EXPECT_EQ(sound.sampleRate, c.rate) << c.what;
    EXPECT_EQ(sound.bitsPerSample, c.bits) << c.what;
    EXPECT_EQ(sound.sampleSize, samples.size()) << c.what;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sound.samples), sound.sampleSize), samples) << c.what;
  }
}

TEST(SoundRecognise, AuFiles) {
  struct Case {
    const char* what;
    std::string data;
    bool recognised;
    int32_t encoding, bits;
  };
  std::string wrapping = au(2, 8000, 1, samples);
  // An offset and a size whose 32-bit sum wraps to the length.
  wrapping[4] = '\xff', wrapping[5] = '\xff', wrapping[6] = '\xff', wrapping[7] = '\xf8';
  // The offset 0xFFFFFFF8 plus a size of 8 + 32 = 40 sums to 32 modulo 2^32, which equals the
  // 32-byte length, so only unwrapped arithmetic exposes the mismatch.
  wrapping[8] = 0, wrapping[9] = 0, wrapping[10] = 0, wrapping[11] = static_cast<char>(8 + wrapping.size());
  const Case cases[] = {
      {"mu-law", au(1, 8000, 1, samples), true, SOUND_ENCODING_MULAW, 8},
      {"pcm 8", au(2, 8000, 1, samples), true, SOUND_ENCODING_PCM, 8},
      {"pcm 16", au(3, 8000, 1, samples), true, SOUND_ENCODING_PCM, 16},
      {"pcm 24", au(4, 8000, 1, samples), true, SOUND_ENCODING_PCM, 24},
      {"pcm 32", au(5, 8000, 1, samples), true, SOUND_ENCODING_PCM, 32},
      {"annotation before the samples", au(1, 8000, 1, samples, 32), true, SOUND_ENCODING_MULAW, 8},
      {"floating point", au(6, 8000, 1, samples), false, 0, 0},
      {"a-law is not an AU encoding here", au(27, 8000, 1, samples), false, 0, 0},
      {"size disagrees", au(1, 8000, 1, samples) + "x", false, 0, 0},
      {"exactly 28 bytes", au(1, 8000, 1, "abcd"), false, 0, 0},
      {"offset and size wrap", wrapping, false, 0, 0},
  };
  for (const Case& c : cases) {
    Sound sound;
    ASSERT_EQ(recognise(sound, c.data), c.recognised) << c.what;
    if (!c.recognised) continue;
    EXPECT_EQ(sound.encoding, c.encoding) << c.what;
    EXPECT_EQ(sound.bitsPerSample, c.bits) << c.what;
    EXPECT_EQ(sound.sampleRate, 8000) << c.what;
    EXPECT_EQ(sound.channels, 1) << c.what;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sound.samples), sound.sampleSize), samples) << c.what;
  }
}

// SetUp points the simulated device at a scratch folder and sets the clock scale to 50; TearDown
// puts the scale back to 1.
class SoundPlayback : public vorktest::ScratchFolderTest {
 protected:
  SoundPlayback() : ScratchFolderTest("vork-sound") {}
  void SetUp() override {
    ScratchFolderTest::SetUp();
    // Stops before pointing the device root at a folder that was never made.
    if (HasFatalFailure()) return;
    VorkControl_SetDeviceRoot(dir_.c_str());
    VorkControl_SetClockScale(50);
  }
  void TearDown() override {
    VorkControl_SetClockScale(1);
    ScratchFolderTest::TearDown();
  }
};

// A playback that ends by itself is still freeing its samples and closing its header for a
// moment after the sound reads as stopped; playing again, or disposing, in that moment must
// not reach what it frees.
TEST_F(SoundPlayback, PlaysAgainAndDisposesRightAfterAPlaybackEnds) {
  std::string data = riff(formatChunk(1, 1, 8000, 8) + chunk("data", std::string(16, '\x80')));
  const BYTE* bytes = reinterpret_cast<const BYTE*>(data.data());
  // 100 sounds of 5 plays each; each play starts as soon as the previous one reads as no longer
  // playing, which is the window the comment above describes.
  for (int round = 0; round < 100; ++round) {
    ErrorState error{};
    Sound* sound = soundNew(&error);
    ASSERT_NE(sound, nullptr);
    for (int play = 0; play < 5; ++play) {
      soundPlay(sound, bytes, static_cast<int32_t>(data.size()), 0, &error);
      // The error is never reset between plays, so any earlier failure stays visible here.
      ASSERT_EQ(error.code, 0);
      while (soundState(sound) == SOUND_PLAYING) std::this_thread::yield();
    }
    soundDispose(sound);
  }
  // After each dispose, every wave-out device the sounds opened must be closed again.
  EXPECT_EQ(VorkWaveOut_OpenDevices(), 0);
}

// Sounds on several threads at once, each started and stopped over and over: every device is
// closed in the end and every sound reads as stopped.
TEST_F(SoundPlayback, ManySoundsStartAndStopOnSeveralThreads) {
  // 400 bytes of 16-bit stereo make 100 frames.
  std::string data = riff(formatChunk(1, 2, 11025, 16) + chunk("data", std::string(400, '\x10')));
  const BYTE* bytes = reinterpret_cast<const BYTE*>(data.data());
  const int32_t length = static_cast<int32_t>(data.size());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Four threads with four sounds each; the lambdas capture by reference, which holds because
  // every thread is joined below before the locals go.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      Sound* sounds[4];
      ErrorState error{};
      for (Sound*& sound : sounds) sound = soundNew(&error);
      for (int round = 0; round < 20; ++round) {
        // The fourth argument alternates between -1 on odd rounds and 1 on even ones.
        for (Sound* sound : sounds) soundPlay(sound, bytes, length, round % 2 ? -1 : 1, &error);
        for (Sound* sound : sounds) soundStop(sound);
        // The state is read straight after soundStop, so stopping must leave the sound stopped
        // before it returns.
        for (Sound* sound : sounds)
          if (soundState(sound) != SOUND_STOPPED) ++failures;
      }
      // One ErrorState is shared by all calls on this thread, so a failure from any earlier call
      // shows up in this single check.
      if (error.code != 0) ++failures;
      for (Sound* sound : sounds) soundDispose(sound);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(VorkWaveOut_OpenDevices(), 0);
}

// A sound made and played to its end with memory failing one call after another (the sound's
// record, the device's buffers): each run plays the sound whole or ends with the toolkit's error
// having opened no device and left the sound stopped, and the sound can always be disposed.
TEST_F(SoundPlayback, PlayUnderFailingMemory) {
  std::string data = riff(formatChunk(1, 1, 8000, 8) + chunk("data", std::string(64, '\x80')));
  // The lambda returns whether the sound played; failedRuns counts the runs where it did not.
  auto result = vorktest::runFailureLoop({VORK_FAULT_MEMORY}, [&] {
    ErrorState error{};
    Sound* sound = soundNew(&error);
    if (!sound) {
      EXPECT_TRUE(vorktest::faultStruck(VORK_FAULT_MEMORY));
      EXPECT_EQ(error.code, HVL_ERROR_NO_MEMORY);
      return false;
    }
    soundPlay(sound, reinterpret_cast<const BYTE*>(data.data()), static_cast<int32_t>(data.size()), 1, &error);
    bool played = error.code == 0;
    if (played) {
      while (soundState(sound) == SOUND_PLAYING) std::this_thread::yield();
    } else {
      EXPECT_TRUE(vorktest::faultStruck(VORK_FAULT_MEMORY));
      EXPECT_EQ(error.code, HVL_ERROR_FAILED);
      EXPECT_EQ(soundState(sound), SOUND_STOPPED);
      // On a failed play the sound's own copy of the samples must already be released.
      EXPECT_EQ(sound->samples, nullptr) << "a failed play keeps its copy of the samples";
    }
    if (error.ownsMessage) std::free(const_cast<WCHAR*>(error.message));
    soundDispose(sound);
    // Whether the play succeeded or failed, disposing of the sound must leave no device open.
    EXPECT_EQ(VorkWaveOut_OpenDevices(), 0);
    return played;
  });
  EXPECT_TRUE(result.completed);
  // The failures must land in at least two different runs, not just one.
  EXPECT_GE(result.failedRuns, 2u);
}

}  // namespace

/*
 * Exercises the core library's waveOut device: format checks, notification order and thread,
 * playback timed by a scaled device clock, looping, reset, output to an ALSA card, and a WAV
 * capture file per opened device. WaveOutTest::open sends every notification to listen, which
 * records it in the fixture's Heard; tests poll Heard::done to learn that buffers finished.
 * readCapture then parses the capture named by VorkWaveOut_LastCapture and the data chunk is
 * compared with the samples written, made by ramp. SetUp and TearDown restore the clock scale and
 * clear any open refusal, and TearDown also requires that every device was closed.
 */
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_fixture.h"
#include "mmsystem.h"
#include "vork/control.h"
#include "vork/waveout_control.h"

namespace {

using namespace std::chrono_literals;

// Derives block alignment and average rate from the rest: stereo 16-bit at 22050 gives nBlockAlign
// 4 and nAvgBytesPerSec 88200.
WAVEFORMATEX formatOf(WORD tag, WORD channels, DWORD rate, WORD bits) {
  WAVEFORMATEX format{};
  format.wFormatTag = tag;
  format.nChannels = channels;
  format.nSamplesPerSec = rate;
  format.wBitsPerSample = bits;
  format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  format.nAvgBytesPerSec = rate * format.nBlockAlign;
  return format;
}

// What the notification function saw, in order.
struct Heard {
  // The notification thread writes and the test reads, so the vectors are guarded by lock; done is
  // atomic so wait loops can poll it without the lock.
  std::mutex lock;
  std::vector<UINT> messages;
  std::vector<DWORD_PTR> params;
  std::vector<std::thread::id> threads;
  std::atomic<int> done{0};
};

void CALLBACK listen(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
  // instance is the Heard pointer passed by WaveOutTest::open.
  auto* heard = reinterpret_cast<Heard*>(instance);
  std::lock_guard<std::mutex> guard(heard->lock);
  heard->messages.push_back(message);
  heard->params.push_back(param1);
  heard->threads.push_back(std::this_thread::get_id());
  if (message == WOM_DONE) ++heard->done;
}

struct CapturedWave {
  uint16_t tag = 0, channels = 0, bits = 0, blockAlign = 0;
  // riffSize is the size the RIFF header claims; fileSize is the bytes actually on disk.
  uint32_t rate = 0, riffSize = 0, fileSize = 0;
  std::string data;
};

uint32_t little(const std::string& bytes, size_t at, int count) {
  uint32_t value = 0;
  // Little-endian, most significant byte first into the loop: bytes 2a 00 00 00 give 42.
  for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

CapturedWave readCapture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  std::string bytes = content.str();
  CapturedWave wave;
  wave.fileSize = static_cast<uint32_t>(bytes.size());
  // A file under 12 bytes or without the RIFF and WAVE tags yields only fileSize.
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") || bytes.compare(8, 4, "WAVE")) return wave;
  wave.riffSize = little(bytes, 4, 4);
  // Each chunk is an 8-byte id and size, then a body padded to even length: a 1601-byte chunk
  // advances 8 + 1601 + 1.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size = little(bytes, at + 4, 4);
    if (!bytes.compare(at, 4, "fmt ")) {
      wave.tag = static_cast<uint16_t>(little(bytes, at + 8, 2));
      wave.channels = static_cast<uint16_t>(little(bytes, at + 10, 2));
      wave.rate = little(bytes, at + 12, 4);
      // The average byte rate at +16 is not read.
      wave.blockAlign = static_cast<uint16_t>(little(bytes, at + 20, 2));
      wave.bits = static_cast<uint16_t>(little(bytes, at + 22, 2));
    } else if (!bytes.compare(at, 4, "data")) {
      // While the device plays, samples may already be there that the size does not count yet.
      wave.data = bytes.substr(at + 8, size);
      // substr takes at most size bytes, fewer if the file is shorter; chunks after data are
      // ignored.
      break;
    }
    at += 8 + size + (size & 1);
  }
  return wave;
}

std::string lastCapture() {
  char path[512];
  // Names the capture of the device opened last.
  VorkWaveOut_LastCapture(path, sizeof path);
  return path;
}

std::string ramp(size_t length) {
  std::string samples(length, '\0');
  // Byte i is (i * 7 + 3) mod 256, e.g. 3, 10, 17; as 7 is odd no value repeats within 256 bytes,
  // so a shifted or dropped run shows.
  for (size_t i = 0; i < length; ++i) samples[i] = static_cast<char>(i * 7 + 3);
  return samples;
}

class WaveOutTest : public vorktest::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // Device time runs twenty times faster than the real clock.
    VorkControl_SetClockScale(20);
    // Clears any refusal a previous test left armed.
    VorkWaveOut_RefuseOpen(MMSYSERR_NOERROR);
  }
  void TearDown() override {
    VorkControl_SetClockScale(1);
    VorkWaveOut_RefuseOpen(MMSYSERR_NOERROR);
    // Every device a test opens must be closed by its end.
    EXPECT_EQ(VorkWaveOut_OpenDevices(), 0);
    DeviceTest::TearDown();
  }

  HWAVEOUT open(const WAVEFORMATEX& format) {
    HWAVEOUT device = nullptr;
    // The fixture's heard rides as the instance value, reaching listen with each message.
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(listen),
                          reinterpret_cast<DWORD_PTR>(&heard), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    return device;
  }

  // Plays the samples once through a new device, with the given loop count when looping.
  CapturedWave playThrough(const WAVEFORMATEX& format, std::string samples, DWORD flags, DWORD loops) {
    // samples is taken by value, so lpData points at a copy living until the device closes.
    HWAVEOUT device = open(format);
    WAVEHDR header{};
    header.lpData = &samples[0];
    header.dwBufferLength = static_cast<DWORD>(samples.size());
    header.dwFlags = flags;
    header.dwLoops = loops;
    EXPECT_EQ(waveOutPrepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutWrite(device, &header, sizeof header), MMSYSERR_NOERROR);
    while (heard.done == 0) std::this_thread::sleep_for(1ms);
    // A finished buffer has WHDR_DONE set and WHDR_INQUEUE cleared.
    EXPECT_EQ(header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    EXPECT_EQ(waveOutUnprepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    // Read after close, when the header sizes are final.
    return readCapture(lastCapture());
  }

  Heard heard;
};

TEST_F(WaveOutTest, FormatQueryAcceptsWhatTheDevicePlays) {
  struct Case {
    const char* what;
    WAVEFORMATEX format;
    MMRESULT result;
  };
  WAVEFORMATEX badAlign = formatOf(WAVE_FORMAT_PCM, 2, 22050, 16);
  // Stereo 16-bit needs 4 bytes a block, not 2.
  badAlign.nBlockAlign = 2;
  WAVEFORMATEX badAverage = formatOf(WAVE_FORMAT_PCM, 1, 22050, 16);
  // Mono 16-bit at 22050 needs 44100 bytes a second, not 22050.
  badAverage.nAvgBytesPerSec = 22050;
  // Accepted are PCM of 8, 16, 24 or 32 bits and 8-bit mu-law or a-law; other tags, depths, zero
  // channels, rates of 500 or 400000 and inconsistent derived fields are refused.
  const Case cases[] = {
      {"pcm 8 bit mono", formatOf(WAVE_FORMAT_PCM, 1, 8000, 8), MMSYSERR_NOERROR},
      {"pcm 16 bit stereo", formatOf(WAVE_FORMAT_PCM, 2, 44100, 16), MMSYSERR_NOERROR},
      {"pcm 24 bit", formatOf(WAVE_FORMAT_PCM, 1, 48000, 24), MMSYSERR_NOERROR},
      {"pcm 32 bit", formatOf(WAVE_FORMAT_PCM, 2, 48000, 32), MMSYSERR_NOERROR},
      {"mu-law", formatOf(WAVE_FORMAT_MULAW, 1, 8000, 8), MMSYSERR_NOERROR},
      {"a-law", formatOf(WAVE_FORMAT_ALAW, 1, 8000, 8), MMSYSERR_NOERROR},
      {"floating point", formatOf(3, 1, 44100, 32), WAVERR_BADFORMAT},
      {"adpcm", formatOf(2, 1, 8000, 4), WAVERR_BADFORMAT},
      {"pcm 12 bit", formatOf(WAVE_FORMAT_PCM, 1, 8000, 12), WAVERR_BADFORMAT},
      {"mu-law 16 bit", formatOf(WAVE_FORMAT_MULAW, 1, 8000, 16), WAVERR_BADFORMAT},
      {"no channels", formatOf(WAVE_FORMAT_PCM, 0, 8000, 8), WAVERR_BADFORMAT},
      {"rate too low", formatOf(WAVE_FORMAT_PCM, 1, 500, 8), WAVERR_BADFORMAT},
      {"rate too high", formatOf(WAVE_FORMAT_PCM, 1, 400000, 8), WAVERR_BADFORMAT},
      {"block alignment wrong", badAlign, WAVERR_BADFORMAT},
      {"average rate wrong", badAverage, WAVERR_BADFORMAT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &c.format, 0, 0, WAVE_FORMAT_QUERY), c.result) << c.what;
    // WAVE_MAPPER and device id 0 both name the one device.
    EXPECT_EQ(waveOutOpen(nullptr, 0, &c.format, 0, 0, WAVE_FORMAT_QUERY), c.result) << c.what;
  }
  EXPECT_EQ(VorkWaveOut_OpenDevices(), 0);  // a query opens nothing
  WAVEFORMATEX pcm = formatOf(WAVE_FORMAT_PCM, 1, 8000, 8);
  HWAVEOUT device = nullptr;
  // Only id 0 exists, as waveOutGetNumDevs reports one device.
  EXPECT_EQ(waveOutOpen(nullptr, 1, &pcm, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, nullptr, 0, 0, 0), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &pcm, 0, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
  // A window callback is not supported.
  EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &pcm, 0, 0, 0x00010000u /* a window */), MMSYSERR_NOTSUPPORTED);
  EXPECT_EQ(waveOutGetNumDevs(), 1u);
}

TEST_F(WaveOutTest, NotifiesOpenDoneAndCloseInOrderOnItsOwnThread) {
  WAVEFORMATEX format = formatOf(WAVE_FORMAT_PCM, 1, 8000, 8);
  HWAVEOUT device = open(format);
  ASSERT_NE(device, nullptr);
  {
    std::lock_guard<std::mutex> guard(heard.lock);
    ASSERT_EQ(heard.messages, std::vector<UINT>{WOM_OPEN});  // before the open returned
  }
  std::string samples = ramp(400);
  WAVEHDR header{};
  header.lpData = &samples[0];
  header.dwBufferLength = 400;
  EXPECT_EQ(waveOutPrepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
  // Preparing a header with no flags sets WHDR_PREPARED alone.
  EXPECT_EQ(header.dwFlags, WHDR_PREPARED);
  EXPECT_EQ(waveOutWrite(device, &header, sizeof header), MMSYSERR_NOERROR);
  while (heard.done == 0) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(waveOutUnprepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
  // Unpreparing clears WHDR_PREPARED and keeps WHDR_DONE.
  EXPECT_EQ(header.dwFlags, WHDR_DONE);
  EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
  std::lock_guard<std::mutex> guard(heard.lock);
  EXPECT_EQ(heard.messages, (std::vector<UINT>{WOM_OPEN, WOM_DONE, WOM_CLOSE}));  // close before it returned
  // Index 1 is the WOM_DONE, whose param1 is the header's address.
  EXPECT_EQ(heard.params[1], reinterpret_cast<DWORD_PTR>(&header));
  // All three messages come on one thread that is not the test's.
  EXPECT_NE(heard.threads[0], std::this_thread::get_id());
  EXPECT_EQ(heard.threads[0], heard.threads[1]);
  EXPECT_EQ(heard.threads[1], heard.threads[2]);
}

TEST_F(WaveOutTest, PlaysAtTheSampleRateOnTheDeviceClock) {
  // 16000 bytes at 8000 bytes a second: two device seconds, a tenth of a second at twenty times.
  WAVEFORMATEX format = formatOf(WAVE_FORMAT_PCM, 1, 8000, 8);
  auto started = std::chrono::steady_clock::now();
  CapturedWave wave = playThrough(format, ramp(16000), 0, 0);
  auto took = std::chrono::steady_clock::now() - started;
  // The lower bound leaves 5 ms under the expected 100 ms.
  EXPECT_GE(took, 95ms);
  EXPECT_LT(took, 1500ms);  // far less than the two seconds of the real clock
  EXPECT_EQ(wave.data, ramp(16000));

  // At the real speed a quarter of a second of stereo 16-bit sound takes a quarter of a second.
  VorkControl_SetClockScale(1);
  // Zeroed so the second playThrough waits for its own WOM_DONE.
  heard.done = 0;
  started = std::chrono::steady_clock::now();
  wave = playThrough(formatOf(WAVE_FORMAT_PCM, 2, 11025, 16), ramp(11025), 0, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 245ms);
  // A stereo 16-bit frame is 4 bytes; 11025 / 4 * 4 = 11024, so the last byte, part of no whole
  // frame, is dropped.
  EXPECT_EQ(wave.data, ramp(11025 / 4 * 4));  // the last incomplete frame is not played
}

TEST_F(WaveOutTest, LoopsABufferThatBeginsAndEndsTheLoop) {
  struct Case {
    DWORD flags;
    DWORD loops;
    int copies;
  };
  // A buffer flagged to begin and end a loop plays dwLoops times, and still once when dwLoops is
  // 0; without the flags dwLoops is ignored.
  const Case cases[] = {
      {WHDR_BEGINLOOP | WHDR_ENDLOOP, 3, 3},
      {WHDR_BEGINLOOP | WHDR_ENDLOOP, 1, 1},
      {WHDR_BEGINLOOP | WHDR_ENDLOOP, 0, 1},
      {0, 3, 1},  // loops count only inside a loop
  };
  std::string samples = ramp(321);
  for (const Case& c : cases) {
    heard.done = 0;
    CapturedWave wave = playThrough(formatOf(WAVE_FORMAT_MULAW, 1, 8000, 8), samples, c.flags, c.loops);
    std::string expected;
    for (int i = 0; i < c.copies; ++i) expected += samples;
    EXPECT_EQ(wave.data, expected) << c.flags << " " << c.loops;
  }
}

TEST_F(WaveOutTest, ResetHandsTheBuffersBackAtOnce) {
  WAVEFORMATEX format = formatOf(WAVE_FORMAT_PCM, 1, 8000, 8);
  HWAVEOUT device = open(format);
  std::string first = ramp(800), second = ramp(100);
  WAVEHDR looping{}, queued{};
  looping.lpData = &first[0];
  looping.dwBufferLength = 800;
  looping.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
  // So large a count keeps the buffer looping until reset, so queued never starts.
  looping.dwLoops = 0x7FFFFFFF;
  queued.lpData = &second[0];
  queued.dwBufferLength = 100;
  ASSERT_EQ(waveOutPrepareHeader(device, &looping, sizeof looping), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutPrepareHeader(device, &queued, sizeof queued), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(device, &looping, sizeof looping), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(device, &queued, sizeof queued), MMSYSERR_NOERROR);
  std::string path = lastCapture();
  while (readCapture(path).data.size() < 2000) std::this_thread::sleep_for(1ms);

  // A buffer in the queue cannot be written again or unprepared, and the device cannot close.
  EXPECT_EQ(waveOutWrite(device, &looping, sizeof looping), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutUnprepareHeader(device, &looping, sizeof looping), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutClose(device), WAVERR_STILLPLAYING);
  EXPECT_EQ(looping.dwFlags & WHDR_INQUEUE, WHDR_INQUEUE);

  EXPECT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
  // params[0] belongs to WOM_OPEN, so each queued buffer got its WOM_DONE in queue order.
  EXPECT_EQ(heard.done, 2);  // both notified before the reset returned
  {
    std::lock_guard<std::mutex> guard(heard.lock);
    EXPECT_EQ(heard.params[1], reinterpret_cast<DWORD_PTR>(&looping));
    EXPECT_EQ(heard.params[2], reinterpret_cast<DWORD_PTR>(&queued));
  }
  // Reset clears WHDR_INQUEUE and sets WHDR_DONE while keeping the loop flags.
  EXPECT_EQ(looping.dwFlags, WHDR_PREPARED | WHDR_DONE | WHDR_BEGINLOOP | WHDR_ENDLOOP);
  EXPECT_EQ(queued.dwFlags, WHDR_PREPARED | WHDR_DONE);
  EXPECT_EQ(waveOutReset(device), MMSYSERR_NOERROR);  // nothing left to reset
  EXPECT_EQ(waveOutUnprepareHeader(device, &looping, sizeof looping), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutUnprepareHeader(device, &queued, sizeof queued), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);

  // What played is the looped buffer from its start, cut where the reset came.
  CapturedWave wave = readCapture(path);
  ASSERT_GE(wave.data.size(), 2000u);
  // Byte i equals first[i % 800], so the capture holds only whole-from-start loops of first and
  // none of queued.
  for (size_t i = 0; i < wave.data.size(); ++i) ASSERT_EQ(wave.data[i], first[i % 800]) << i;
}

TEST_F(WaveOutTest, PlaysThroughASoundCardWhenThereIsOneAndSilentlyWithout) {
  // ALSA's null device stands for a card; a name ALSA does not know for a machine without one.
  struct Case {
    const char* card;
    unsigned clockScale;
    bool heard;
  };
  // Only the null card at scale 1 receives frames; an unknown name or "off" plays silently, and at
  // scale 20 the card is passed over.
  const Case cases[] = {
      {"null", 1, true},
      {"no-such-card", 1, false},
      {"off", 1, false},
      {"null", 20, false},  // a card plays in real time only
  };
  std::string samples = ramp(800);
  for (const Case& c : cases) {
    setenv("VORK_SOUND_CARD", c.card, 1);
    VorkControl_SetClockScale(c.clockScale);
    heard.done = 0;
    // The frame count is a running total, so the difference is compared: 800 mono mu-law bytes are
    // 800 frames.
    uint64_t before = VorkWaveOut_CardFrames();
    testing::internal::CaptureStderr();
    CapturedWave wave = playThrough(formatOf(WAVE_FORMAT_MULAW, 1, 8000, 8), samples, 0, 0);
    // Even a missing card writes nothing to stderr.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.card;
    EXPECT_EQ(wave.data, samples) << c.card;  // captured either way
    EXPECT_EQ(VorkWaveOut_CardFrames() - before, c.heard ? 800u : 0u) << c.card << " " << c.clockScale;
  }
  unsetenv("VORK_SOUND_CARD");
}

TEST_F(WaveOutTest, RefusesMisusedBuffersAndHandles) {
  WAVEFORMATEX format = formatOf(WAVE_FORMAT_PCM, 1, 8000, 8);
  HWAVEOUT device = open(format);
  char samples[16] = {};
  WAVEHDR header{};
  header.lpData = samples;
  header.dwBufferLength = sizeof samples;
  EXPECT_EQ(waveOutWrite(device, &header, sizeof header), WAVERR_UNPREPARED);
  // A header size one byte short is refused, as is a null header.
  EXPECT_EQ(waveOutPrepareHeader(device, &header, sizeof header - 1), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveOutPrepareHeader(device, nullptr, sizeof header), MMSYSERR_INVALPARAM);
  WAVEHDR empty{};
  empty.dwBufferLength = 4;
  // A nonzero length with no data pointer is refused.
  EXPECT_EQ(waveOutPrepareHeader(device, &empty, sizeof empty), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);

  // Once closed the handle is refused by every call, a second close included, as is a null handle.
  EXPECT_EQ(waveOutPrepareHeader(device, &header, sizeof header), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveOutWrite(device, &header, sizeof header), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveOutReset(device), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveOutClose(device), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveOutClose(nullptr), MMSYSERR_INVALHANDLE);

  VorkWaveOut_RefuseOpen(MMSYSERR_ALLOCATED);
  HWAVEOUT refused = nullptr;
  // The refusal applies to real opens; a format query still succeeds.
  EXPECT_EQ(waveOutOpen(&refused, WAVE_MAPPER, &format, 0, 0, 0), MMSYSERR_ALLOCATED);
  EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &format, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
}

TEST_F(WaveOutTest, EachDeviceHasItsOwnCaptureInItsFormat) {
  // Two devices at once, one mu-law, one 16-bit stereo, each captured apart.
  WAVEFORMATEX mulaw = formatOf(WAVE_FORMAT_MULAW, 1, 8000, 8);
  WAVEFORMATEX stereo = formatOf(WAVE_FORMAT_PCM, 2, 22050, 16);
  HWAVEOUT first = open(mulaw);
  std::string firstPath = lastCapture();
  HWAVEOUT second = open(stereo);
  std::string secondPath = lastCapture();
  // Both devices are open at once.
  EXPECT_EQ(VorkWaveOut_OpenDevices(), 2);
  ASSERT_NE(firstPath, secondPath);
  EXPECT_EQ(firstPath.rfind(root + "/sound/waveout-", 0), 0u) << firstPath;

  // An odd length, 1601, exercises the chunk padding.
  std::string a = ramp(1601), b = ramp(4000);
  WAVEHDR ha{}, hb{};
  ha.lpData = &a[0];
  ha.dwBufferLength = 1601;
  hb.lpData = &b[0];
  hb.dwBufferLength = 4000;
  waveOutPrepareHeader(first, &ha, sizeof ha);
  waveOutPrepareHeader(second, &hb, sizeof hb);
  waveOutWrite(first, &ha, sizeof ha);
  waveOutWrite(second, &hb, sizeof hb);
  while (heard.done < 2) std::this_thread::sleep_for(1ms);
  waveOutUnprepareHeader(first, &ha, sizeof ha);
  waveOutUnprepareHeader(second, &hb, sizeof hb);
  EXPECT_EQ(waveOutClose(first), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(second), MMSYSERR_NOERROR);

  CapturedWave one = readCapture(firstPath), two = readCapture(secondPath);
  EXPECT_EQ(one.tag, WAVE_FORMAT_MULAW);
  EXPECT_EQ(one.bits, 8);
  EXPECT_EQ(one.rate, 8000u);
  EXPECT_EQ(one.data, a);
  // riffSize + 8 equals the file size, so the pad byte is counted.
  EXPECT_EQ(one.riffSize + 8, one.fileSize);  // the odd data length is padded
  EXPECT_EQ(one.fileSize % 2, 0u);
  EXPECT_EQ(two.tag, WAVE_FORMAT_PCM);
  EXPECT_EQ(two.channels, 2);
  EXPECT_EQ(two.bits, 16);
  // Two channels of 2 bytes give a block of 4.
  EXPECT_EQ(two.blockAlign, 4);
  EXPECT_EQ(two.rate, 22050u);
  EXPECT_EQ(two.data, b);
  EXPECT_EQ(two.riffSize + 8, two.fileSize);
}

}  // namespace

package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.zel.hvl.eswt.OS;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class SoundTest {
  private static final int STOPPED = 1;
  private static final int PLAYING = 2;

  private final Recorder recorder = new Recorder();
  private final List<Integer> sounds = new ArrayList<>();

  @BeforeEach
  void setUp() {
    com.zel.hvl.r7tx.OS.hvlErrorHandler = recorder;
    SoundProbe.refuseOpen(0);
    SoundProbe.setClockScale(10);
  }

  @AfterEach
  void tearDown() {
    for (int sound : sounds) OS.Sound_Dispose(sound);
    assertEquals(0, SoundProbe.openDevices());
    SoundProbe.refuseOpen(0);
    SoundProbe.setClockScale(1);
    com.zel.hvl.r7tx.OS.hvlErrorHandler = null;
  }

  // ---- Fixtures ---------------------------------------------------------------------------------

  static byte[] ramp(int length, int step) {
    byte[] samples = new byte[length];
    for (int i = 0; i < length; i++) samples[i] = (byte) (i * step + 1);
    return samples;
  }

  static byte[] wav(int tag, int channels, int rate, int bits, byte[] samples) {
    ByteBuffer out = ByteBuffer.allocate(44 + samples.length).order(ByteOrder.LITTLE_ENDIAN);
    out.put("RIFF".getBytes()).putInt(36 + samples.length).put("WAVE".getBytes());
    out.put("fmt ".getBytes()).putInt(16).putShort((short) tag).putShort((short) channels).putInt(rate)
        .putInt(rate * channels * bits / 8).putShort((short) (channels * bits / 8)).putShort((short) bits);
    out.put("data".getBytes()).putInt(samples.length).put(samples);
    return out.array();
  }

  static byte[] au(int encoding, int rate, int channels, byte[] samples) {
    ByteBuffer out = ByteBuffer.allocate(24 + samples.length).order(ByteOrder.BIG_ENDIAN);
    out.put(".snd".getBytes()).putInt(24).putInt(samples.length).putInt(encoding).putInt(rate).putInt(channels);
    return out.put(samples).array();
  }

  /** The format tag and the samples of a capture file. */
  static final class Capture {
    int tag;
    int channels;
    int rate;
    int bits;
    byte[] data = new byte[0];
  }

  static Capture capture(String path) throws IOException {
    ByteBuffer in = ByteBuffer.wrap(Files.readAllBytes(Paths.get(path))).order(ByteOrder.LITTLE_ENDIAN);
    Capture capture = new Capture();
    in.position(12);
    while (in.remaining() >= 8) {
      byte[] id = new byte[4];
      in.get(id);
      int size = in.getInt();
      int content = in.position();
      if (new String(id).equals("fmt ")) {
        capture.tag = in.getShort(content);
        capture.channels = in.getShort(content + 2);
        capture.rate = in.getInt(content + 4);
        capture.bits = in.getShort(content + 14);
      } else if (new String(id).equals("data")) {
        // While the device plays, samples may already be there that the size does not count yet.
        capture.data = Arrays.copyOfRange(in.array(), content, Math.min(content + size, in.limit()));
        break;
      }
      in.position(content + size + (size & 1));
    }
    return capture;
  }

  static byte[] copies(byte[] samples, int count) {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    for (int i = 0; i < count; i++) out.writeBytes(samples);
    return out.toByteArray();
  }

  int newSound() {
    int sound = OS.Sound_New();
    assertNotEquals(0, sound);
    sounds.add(sound);
    return sound;
  }

  /** Plays the whole of `data`; the path of the capture file the play opened, if it opened one. */
  static String playAndFindCapture(int sound, byte[] data, int repeat) {
    OS.Sound_Play(sound, data, data.length, repeat);
    return SoundProbe.lastCapture();
  }

  static void awaitStopped(int sound) throws InterruptedException {
    for (int i = 0; i < 10000 && SoundProbe.state(sound) == PLAYING; i++) Thread.sleep(1);
    assertEquals(STOPPED, SoundProbe.state(sound));
  }

  static void awaitCaptured(String path, int bytes) throws Exception {
    for (int i = 0; i < 10000 && capture(path).data.length < bytes; i++) Thread.sleep(1);
  }

  // ---- Tests -------------------------------------------------------------------------------------

  @ParameterizedTest(name = "repeat {0}")
  @CsvSource({"0, 1", "2, 3"})
  void repeatsAsOftenAsAsked(int repeat, int times) throws Exception {
    int sound = newSound();
    assertEquals(STOPPED, SoundProbe.state(sound));
    byte[] samples = ramp(800, 3);
    OS.Sound_Play(sound, wav(1, 1, 8000, 8, samples), 844, repeat);
    assertEquals(PLAYING, SoundProbe.state(sound));
    String path = SoundProbe.lastCapture();
    awaitStopped(sound);
    assertEquals(0, SoundProbe.openDevices());
    Capture played = capture(path);
    assertEquals(1, played.tag);
    assertEquals(8000, played.rate);
    assertArrayEquals(copies(samples, times), played.data);
    assertEquals(List.of(), recorder.calls);
  }

  @Test
  void endlessPlaysUntilStoppedAndStopWaitsForTheClose() throws Exception {
    int sound = newSound();
    byte[] samples = ramp(400, 5);
    String path = playAndFindCapture(sound, wav(1, 2, 11025, 16, samples), -1);
    awaitCaptured(path, 400 * 5);
    assertEquals(PLAYING, SoundProbe.state(sound));
    assertEquals(1, SoundProbe.openDevices());

    OS.Sound_Stop(sound);
    assertEquals(STOPPED, SoundProbe.state(sound));  // the device is closed when Stop returns
    assertEquals(0, SoundProbe.openDevices());
    byte[] played = capture(path).data;
    assertTrue(played.length >= 400 * 5);
    for (int i = 0; i < played.length; i++) assertEquals(samples[i % 400], played[i], "byte " + i);
    Thread.sleep(50);
    assertEquals(played.length, capture(path).data.length);  // nothing plays after the stop

    OS.Sound_Stop(sound);  // stopped already: returns at once
    OS.Sound_Stop(0);
    assertEquals(List.of(), recorder.calls);
  }

  @Test
  void muLawAuPlaysWithItsOwnFormatTag() throws Exception {
    int sound = newSound();
    byte[] samples = ramp(333, 7);
    byte[] data = au(1, 8000, 1, samples);
    String path = playAndFindCapture(sound, data, 0);
    awaitStopped(sound);
    Capture played = capture(path);
    assertEquals(7, played.tag);
    assertEquals(8, played.bits);
    assertEquals(1, played.channels);
    assertArrayEquals(samples, played.data);  // handed over unchanged
    assertEquals(List.of(), recorder.calls);
  }

  @Test
  void playingWhilePlayingChangesNothing() throws Exception {
    int sound = newSound();
    byte[] first = ramp(400, 3);
    String path = playAndFindCapture(sound, wav(1, 1, 8000, 8, first), -1);
    OS.Sound_Play(sound, wav(7, 1, 8000, 8, ramp(100, 9)), 144, 0);
    OS.Sound_Play(sound, new byte[] {1, 2, 3}, 3, 0);  // even data it could not play
    assertEquals(path, SoundProbe.lastCapture());       // no second device
    assertEquals(1, SoundProbe.openDevices());
    awaitCaptured(path, 1200);
    OS.Sound_Stop(sound);
    Capture played = capture(path);
    assertEquals(1, played.tag);
    for (int i = 0; i < played.data.length; i++) assertEquals(first[i % 400], played.data[i], "byte " + i);
    assertEquals(List.of(), recorder.calls);

    String second = playAndFindCapture(sound, wav(7, 1, 8000, 8, ramp(100, 9)), 0);  // stopped: plays again
    assertNotEquals(path, second);
    awaitStopped(sound);
    assertArrayEquals(ramp(100, 9), capture(second).data);
  }

  // A play asked for the moment the device hands the buffer back, while the playback is still
  // closing its device, plays the sound again instead of being taken for a play while playing.
  @Test
  void playingAgainTheMomentASoundEndsPlaysIt() throws Exception {
    int sound = newSound();
    byte[] data = wav(1, 1, 8000, 8, ramp(40, 5));
    String path = null;
    for (int round = 0; round < 20; round++) {
      String played = playAndFindCapture(sound, data, 0);
      assertNotEquals(path, played, "round " + round);
      path = played;
      while (!SoundProbe.bufferReturned(sound)) Thread.onSpinWait();
    }
    awaitStopped(sound);
    assertArrayEquals(ramp(40, 5), capture(path).data);
    assertEquals(List.of(), recorder.calls);
  }

  @Test
  void refusedDataAndDevicesFailWithoutAMessage() throws Exception {
    byte[] good = wav(1, 1, 8000, 8, ramp(80, 1));
    byte[] shortRiff = good.clone();
    shortRiff[4]--;  // the size field one less than the length minus 8
    byte[] floating = wav(3, 1, 8000, 32, ramp(80, 1));
    byte[] unsupportedRate = wav(1, 1, 500, 8, ramp(80, 1));
    Object[][] cases = {
        {"riff size one short", shortRiff, shortRiff.length},
        {"floating point", floating, floating.length},
        {"a rate the device refuses", unsupportedRate, unsupportedRate.length},
        {"not a sound", "hello, world".getBytes(), 12},
        {"length beyond the array", good, good.length + 1},
        {"negative length", good, -1},
        {"no data", null, 10},
    };
    int sound = newSound();
    for (Object[] c : cases) {
      recorder.calls.clear();
      OS.Sound_Play(sound, (byte[]) c[1], (Integer) c[2], 0);
      assertEquals(List.of("Sound_Play|-3|null"), recorder.calls, (String) c[0]);
      assertEquals(STOPPED, SoundProbe.state(sound), (String) c[0]);
      assertEquals(0, SoundProbe.openDevices(), (String) c[0]);
    }

    recorder.calls.clear();
    SoundProbe.refuseOpen(4);  // the device is taken
    OS.Sound_Play(sound, good, good.length, 0);
    assertEquals(List.of("Sound_Play|-3|null"), recorder.calls);
    assertEquals(STOPPED, SoundProbe.state(sound));
    SoundProbe.refuseOpen(0);

    recorder.calls.clear();
    OS.Sound_Play(sound, good, good.length, 0);  // the sound is still usable
    awaitStopped(sound);
    assertEquals(List.of(), recorder.calls);

    recorder.throwing = true;
    Recorder.Failure thrown = null;
    try {
      OS.Sound_Play(sound, floating, floating.length, 0);
    } catch (Recorder.Failure failure) {
      thrown = failure;
    }
    assertEquals("Sound_Play", thrown.getMessage());
  }

  @Test
  void severalSoundsPlayAtOnceEachOnItsOwnDevice() throws Exception {
    // Ten device seconds each (a second at the test's clock), so all three are still playing
    // when the last one starts, however loaded the machine.
    byte[] a = ramp(40000, 3), b = ramp(441000, 5), c = ramp(40000, 11);
    byte[][] data = {wav(1, 1, 8000, 8, a), wav(1, 2, 22050, 16, b), au(1, 8000, 1, c)};
    int[] handles = {newSound(), newSound(), newSound()};
    String[] paths = new String[3];
    for (int i = 0; i < 3; i++) paths[i] = playAndFindCapture(handles[i], data[i], 1);
    assertEquals(3, SoundProbe.openDevices());
    for (int handle : handles) awaitStopped(handle);
    assertArrayEquals(copies(a, 2), capture(paths[0]).data);
    assertArrayEquals(copies(b, 2), capture(paths[1]).data);
    assertArrayEquals(copies(c, 2), capture(paths[2]).data);
    assertEquals(7, capture(paths[2]).tag);
    assertEquals(List.of(), recorder.calls);
  }

  @Test
  void soundsPlayedOnOneThreadStopOnOthers() throws Exception {
    int first = newSound(), second = newSound();
    OS.Sound_Play(first, wav(1, 1, 8000, 8, ramp(200, 3)), 244, -1);
    OS.Sound_Play(second, au(3, 8000, 1, ramp(400, 5)), 424, -1);
    assertEquals(2, SoundProbe.openDevices());
    Thread[] stoppers = {new Thread(() -> OS.Sound_Stop(first)), new Thread(() -> OS.Sound_Stop(second))};
    for (Thread stopper : stoppers) stopper.start();
    for (Thread stopper : stoppers) stopper.join(10000);
    assertEquals(STOPPED, SoundProbe.state(first));
    assertEquals(STOPPED, SoundProbe.state(second));
    assertEquals(0, SoundProbe.openDevices());
    assertEquals(List.of(), recorder.calls);
  }

  @Test
  void aSoundWithoutSamplesEndsAtOnce() throws Exception {
    int sound = newSound();
    String path = playAndFindCapture(sound, wav(1, 1, 8000, 8, new byte[0]), 5);
    awaitStopped(sound);
    assertEquals(0, capture(path).data.length);
    assertEquals(List.of(), recorder.calls);
  }

  @Test
  void disposingAPlayingSoundStopsIt() throws Exception {
    int sound = OS.Sound_New();
    OS.Sound_Play(sound, wav(1, 1, 8000, 8, ramp(400, 1)), 444, -1);
    assertEquals(1, SoundProbe.openDevices());
    OS.Sound_Dispose(sound);
    assertEquals(0, SoundProbe.openDevices());
    OS.Sound_Dispose(0);
    assertEquals(-1, OS.Sound_GetPreferredChunkSize(0));
    assertEquals(-1, OS.Sound_GetPreferredChunkSize(4096));
  }
}

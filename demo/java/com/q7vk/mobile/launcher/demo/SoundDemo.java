package com.q7vk.mobile.launcher.demo;

import com.zel.hvl.eswt.OS;
import java.io.File;
import java.io.PrintStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/**
 * Sounds on the simulated handheld: a WAV beep played three times, an AU chime and an endless
 * tone stopped after a moment. The device writes what it plays to capture files in the device
 * root (and to the sound card when the machine has one).
 */
public final class SoundDemo {
  private SoundDemo() {}

  public static void run(PrintStream out) throws Exception {
    System.loadLibrary("uxappro11");
    boolean[] refusalExpected = {false};
    com.zel.hvl.r7tx.OS.hvlErrorHandler = (name, code, message) -> out.println(refusalExpected[0]
        ? "  refused, as expected: " + name + " answered " + code + " " + message
        : "  toolkit error in " + name + ": " + code + " " + message);

    byte[] beep = wav(tone(8000, 880, 1600, false));
    byte[] chime = au(tone(8000, 660, 2400, true));
    int sound = OS.Sound_New();
    out.println("Preferred chunk size: " + OS.Sound_GetPreferredChunkSize(0));

    OS.Sound_Play(sound, beep, beep.length, 2);
    out.println("Beep (WAV, 8 kHz 8-bit PCM, 0.2 s) playing three times");
    Thread.sleep(800);

    OS.Sound_Play(sound, chime, chime.length, 0);
    out.println("Chime (AU, 8 kHz mu-law, 0.3 s) playing once");
    Thread.sleep(500);

    OS.Sound_Play(sound, beep, beep.length, -1);
    out.println("Beep repeating until stopped");
    Thread.sleep(500);
    OS.Sound_Stop(sound);
    out.println("Stopped");

    byte[] riffOneShort = beep.clone();
    riffOneShort[4]--;
    out.println("Playing a corrupt sound on purpose (its RIFF length is one byte short): it must be refused");
    refusalExpected[0] = true;
    OS.Sound_Play(sound, riffOneShort, riffOneShort.length, 0);
    refusalExpected[0] = false;
    OS.Sound_Dispose(sound);

    String root = System.getenv().getOrDefault("VORK_DEVICE_ROOT", "/tmp/vork-device");
    File[] captures = new File(root, "sound").listFiles();
    if (captures != null) {
      java.util.Arrays.sort(captures);
      for (File capture : captures) out.println("Captured " + capture + ": " + capture.length() + " bytes");
    }
    com.zel.hvl.r7tx.OS.hvlErrorHandler = null;
  }

  /** A sine tone of `count` samples, as unsigned 8-bit PCM or as mu-law. */
  private static byte[] tone(int rate, int frequency, int count, boolean muLaw) {
    byte[] samples = new byte[count];
    for (int i = 0; i < count; i++) {
      double fade = Math.min(1.0, (count - i) / 400.0);
      int value = (int) (Math.sin(2 * Math.PI * frequency * i / rate) * 12000 * fade);
      samples[i] = muLaw ? muLaw(value) : (byte) ((value >> 8) + 128);
    }
    return samples;
  }

  private static byte muLaw(int sample) {
    int sign = sample < 0 ? 0x80 : 0;
    int magnitude = Math.min(Math.abs(sample), 32635) + 0x84;
    int exponent = 7;
    for (int mask = 0x4000; (magnitude & mask) == 0 && exponent > 0; mask >>= 1) exponent--;
    int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
    return (byte) ~(sign | exponent << 4 | mantissa);
  }

  private static byte[] wav(byte[] samples) {
    ByteBuffer out = ByteBuffer.allocate(44 + samples.length).order(ByteOrder.LITTLE_ENDIAN);
    out.put("RIFF".getBytes()).putInt(36 + samples.length).put("WAVE".getBytes());
    out.put("fmt ".getBytes()).putInt(16).putShort((short) 1).putShort((short) 1).putInt(8000).putInt(8000)
        .putShort((short) 1).putShort((short) 8);
    out.put("data".getBytes()).putInt(samples.length).put(samples);
    return out.array();
  }

  private static byte[] au(byte[] samples) {
    ByteBuffer out = ByteBuffer.allocate(24 + samples.length).order(ByteOrder.BIG_ENDIAN);
    out.put(".snd".getBytes()).putInt(24).putInt(samples.length).putInt(1).putInt(8000).putInt(1);
    return out.put(samples).array();
  }
}

package de.brelna.bluetooth.stack;

import de.brelna.bluetooth.sdp.LocalServiceRecord;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import javax.bluetooth.UUID;

/**
 * The handheld of the cross-stack test: a VM of its own on the handheld back end, its own device
 * root and the desktop's air. It offers a serial service that echoes whatever reaches it and
 * prints "ready <channel>"; told "connect <address> <channel> <bytes>", it connects to the
 * desktop's service, sends that many bytes of a pattern, and prints "reverse ok" once the same
 * bytes came back (or "reverse bad ..." ).
 */
public class HandheldPeer {
  static void say(String line) {
    synchronized (System.out) {
      System.out.println(line);
      System.out.flush();
    }
  }

  static byte[] pattern(int length) {
    byte[] data = new byte[length];
    for (int i = 0; i < length; i++) data[i] = (byte) (i * 31 + (i >> 11));
    return data;
  }

  public static void main(String[] args) throws Exception {
    BlueZ.hciOpenDevice(0, new ClassResolver(), false);
    LocalServiceRecord serial = new LocalServiceRecord(LocalServiceRecord.RFCOMM, 0,
        new UUID[] {new UUID(0x1101)}, "Handheld serial");
    final long service = BlueZ.createService(serial, 0);
    final java.util.Set<Long> outgoing = java.util.Collections.synchronizedSet(new java.util.HashSet<Long>());
    final Echo echo = new Echo();
    BlueZ.listener = new BlueZ.Listener() {
      public int newData(byte[] data, long handle) {
        if (!outgoing.contains(handle)) echo.add(handle, data);
        return 1;
      }
    };
    Thread accept = new Thread(() -> {
      try {
        while (BlueZ.registerService(service, 0, false, false, false) != 0) {}
      } catch (BlueZException e) {
        say("registerService: " + e.getMessage());
      }
    });
    accept.setDaemon(true);
    accept.start();
    say("ready " + serial.getChannelNumber());
    BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
    for (String line; (line = in.readLine()) != null;) {
      String[] words = line.split(" ");
      if (words[0].equals("connect")) {
        try {
          long handle = BlueZ.openRFCommNative(words[1], Integer.parseInt(words[2]), false, false, false, 20000, 0);
          outgoing.add(handle);
          byte[] data = pattern(Integer.parseInt(words[3]));
          for (int at = 0; at < data.length; at += 4096) {
            BlueZ.writeBytes(handle, data, at, Math.min(4096, data.length - at));
          }
          byte[] back = BlueZ.awaitBytes(handle, data.length, 120000);
          say(Arrays.equals(data, back) ? "reverse ok" : "reverse bad: " + back.length + " bytes");
          BlueZ.closeConnection(handle);
        } catch (BlueZException e) {
          say("reverse bad: " + e.getMessage());
        }
      } else if (words[0].equals("quit")) {
        break;
      }
    }
    BlueZ.disposeLocalRecord(service);
    say("bye");
    System.exit(0);
  }

  /** Sends received chunks back from a thread of its own, so that no reader thread waits on a write. */
  static final class Echo extends Thread {
    private final java.util.concurrent.BlockingQueue<Object[]> queue = new java.util.concurrent.LinkedBlockingQueue<Object[]>();

    Echo() {
      setDaemon(true);
      start();
    }

    void add(long handle, byte[] data) {
      queue.add(new Object[] {handle, data});
    }

    public void run() {
      try {
        while (true) {
          Object[] item = queue.take();
          byte[] data = (byte[]) item[1];
          BlueZ.writeBytes((Long) item[0], data, 0, data.length);
        }
      } catch (Exception e) {
        say("echo failed: " + e);
      }
    }
  }
}

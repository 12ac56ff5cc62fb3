package de.brelna.bluetooth.stack;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import vork.radio.AirControl;

/**
 * Sequential connect / write 1 KB / read it back / close cycles against a scripted echo peer.
 * Prints file descriptors, threads and resident memory before and after (after a warm-up) and
 * every failure; ends with status 1 when a cycle failed or a figure grew. Run it with a fixed heap
 * (-Xms64m -Xmx64m -XX:+AlwaysPreTouch), so that resident memory shows the native side.
 *
 * Usage: LinkSoak [cycles]   (default 10000)
 */
public class LinkSoak {
  static final String METER = "00:0A:3A:11:22:33";

  static long fds() throws Exception {
    try (java.util.stream.Stream<Path> s = Files.list(Paths.get("/proc/self/fd"))) {
      return s.count();
    }
  }

  static long status(String key) throws Exception {
    for (String line : Files.readAllLines(Paths.get("/proc/self/status")))
      if (line.startsWith(key + ":")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
    return -1;
  }

  static String figures() throws Exception {
    System.gc();
    Thread.sleep(200);
    return "fds " + fds() + " threads " + status("Threads") + " rss_kb " + status("VmRSS");
  }

  static void cycle(byte[] data) throws Exception {
    // Device milliseconds: generous, since the clock may run fast on a busy machine.
    long handle = BlueZ.openRFCommNative(METER, 3, false, false, false, 600000, 0);
    try {
      if (BlueZ.writeBytes(handle, data, 0, data.length) != 1) throw new Exception("write failed");
      byte[] back = BlueZ.awaitBytes(handle, data.length, 20000);
      if (!Arrays.equals(data, back)) throw new Exception("read back " + back.length + " bytes, not the same");
    } finally {
      BlueZ.closeConnection(handle);
      if (!BlueZ.awaitReader(handle, 20000)) throw new Exception("reader did not end");
      BlueZ.reset();
    }
  }

  public static void main(String[] args) throws Exception {
    int cycles = args.length > 0 ? Integer.parseInt(args[0]) : 10000;
    AirControl.configure("local 00:0B:0D:00:00:01 \"Soak PDA\"\ndevice " + METER + " \"Meter\"\nrfcomm 3 accept after 1\necho\n");
    BlueZ.hciOpenDevice(0, new ClassResolver(), false);
    byte[] data = new byte[1024];
    for (int i = 0; i < data.length; i++) data[i] = (byte) (i * 31 + 7);
    int warmUp = Math.min(1000, cycles / 5);
    int failures = 0;
    for (int i = 0; i < warmUp; i++) cycle(data);
    long fds0 = fds(), threads0 = status("Threads"), rss0 = status("VmRSS");
    String before = figures();
    fds0 = fds();
    threads0 = status("Threads");
    rss0 = status("VmRSS");
    long start = System.nanoTime();
    for (int i = 0; i < cycles; i++) {
      try {
        cycle(data);
      } catch (Exception e) {
        failures++;
        System.out.println("cycle " + i + " failed: " + e);
      }
      if ((i + 1) % (cycles / 5 > 0 ? cycles / 5 : 1) == 0) System.out.println("at " + (i + 1) + ": " + figures());
    }
    long millis = (System.nanoTime() - start) / 1000000;
    String after = figures();
    long fds1 = fds(), threads1 = status("Threads"), rss1 = status("VmRSS");
    System.out.println("cycles " + cycles + " in " + millis + " ms, failures " + failures);
    System.out.println("before " + before);
    System.out.println("after  " + after);
    // A few descriptors and threads come and go with the VM itself; memory may settle a little.
    boolean grew = fds1 > fds0 + 3 || threads1 > threads0 + 3 || rss1 > rss0 + 16 * 1024;
    System.out.println(grew ? "GREW" : "no growth");
    System.exit(failures > 0 || grew ? 1 : 0);
  }
}

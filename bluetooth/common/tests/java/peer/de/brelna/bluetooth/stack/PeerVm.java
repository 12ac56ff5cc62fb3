package de.brelna.bluetooth.stack;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import javax.bluetooth.RemoteDevice;

/**
 * Another VM on this one's air, on a device root of its own whose air file names its local radio.
 * It runs with the JNI checker like this one, from VORK_LIVE_CLASSPATH; what it prints is gathered
 * line by line and kept, and it is told what to do on its standard input.
 */
final class PeerVm {
  final Process process;
  final String address, name;
  /** Every line the other VM printed so far (tests may add their own notes for the failure text). */
  final BlockingQueue<String> lines = new LinkedBlockingQueue<String>();
  private final Writer input;
  private final long wait;

  private PeerVm(Process process, String address, String name, long wait) {
    this.process = process;
    this.address = address;
    this.name = name;
    this.wait = wait;
    this.input = new OutputStreamWriter(process.getOutputStream(), StandardCharsets.UTF_8);
    Thread pump = new Thread(() -> {
      try (BufferedReader out = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
        for (String line; (line = out.readLine()) != null;) lines.add(line);
      } catch (Exception e) {
        lines.add("pump: " + e);
      }
    });
    pump.setDaemon(true);
    pump.start();
  }

  /** Starts mainClass with the radio address and name as its local one; waits for lines last up to wait ms. */
  static PeerVm start(String mainClass, String address, String name, long wait) throws IOException {
    File root = Files.createTempDirectory("vork-peer").toFile();
    new File(root, "bluetooth").mkdirs();
    Files.write(new File(root, "bluetooth/air.txt").toPath(),
        ("local " + address + " \"" + name + "\"\n").getBytes(StandardCharsets.UTF_8));
    List<String> command = new ArrayList<String>();
    command.add(System.getProperty("java.home") + "/bin/java");
    command.addAll(Arrays.asList(System.getenv().getOrDefault("VORK_JVM_CHECK_OPTIONS", "-Xcheck:jni").trim().split(" +")));
    command.addAll(Arrays.asList("-Djava.library.path=" + System.getProperty("java.library.path"),
        "-cp", System.getenv("VORK_LIVE_CLASSPATH"), mainClass));
    ProcessBuilder builder = new ProcessBuilder(command);
    builder.environment().put("VORK_DEVICE_ROOT", root.getPath());
    builder.redirectErrorStream(true);
    return new PeerVm(builder.start(), address, name, wait);
  }

  /** Asserts that an inquiry of this VM (with these flags) finds the other VM's radio under its name. */
  void assertFoundByInquiry(long flags) throws BlueZException {
    if (!BlueZ.hciInquiry(0, 0, 0, flags, 0)) throw new AssertionError("the inquiry failed: " + BlueZ.calls());
    RemoteDevice found = null;
    for (RemoteDevice device : BlueZ.devices) if (device.getBluetoothAddress().equals(address)) found = device;
    if (found == null) throw new AssertionError(address + " was not found: " + BlueZ.calls());
    String foundName = found.getFriendlyName(false);
    if (!name.equals(foundName)) throw new AssertionError(address + " was found as \"" + foundName + "\"");
  }

  /** Sends one command line to the other VM. */
  void tell(String command) throws IOException {
    input.write(command + "\n");
    input.flush();
  }

  /** The first line of the other VM that begins with the prefix; fails once the wait has passed. */
  String awaitLine(String prefix) throws InterruptedException {
    long end = System.currentTimeMillis() + wait;
    while (true) {
      for (String line : lines) if (line.startsWith(prefix)) return line;
      if (System.currentTimeMillis() > end) break;
      Thread.sleep(10);
    }
    throw new AssertionError("no line \"" + prefix + "...\" from the other VM; it printed:\n" + lines);
  }
}

package de.brelna.bluetooth.stack;

import static org.junit.jupiter.api.Assertions.*;

import de.brelna.bluetooth.sdp.LocalServiceRecord;
import java.io.BufferedReader;
import java.io.File;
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
import java.util.concurrent.TimeUnit;
import javax.bluetooth.DataElement;
import javax.bluetooth.RemoteDevice;
import javax.bluetooth.ServiceRecord;
import javax.bluetooth.UUID;
import org.junit.jupiter.api.Test;

/**
 * A desktop VM (this one, on the desktop back end) and a handheld VM (HandheldPeer, on the
 * handheld back end) on one air: they find each other, and 1 MB goes each way over RFCOMM, first
 * to the handheld's service, then to the desktop's.
 */
class CrossStackTest {
  static final String HANDHELD = "00:0B:0D:00:00:03";
  static final int MEGABYTE = 1 << 20;
  static final long WAIT = 120000;

  // The child VM runs with the JNI checker like this one, and logs where the run looks for warnings.
  private static List<String> childVm(String... arguments) {
    List<String> command = new ArrayList<String>();
    command.add(System.getProperty("java.home") + "/bin/java");
    command.addAll(Arrays.asList(System.getenv().getOrDefault("VORK_JVM_CHECK_OPTIONS", "-Xcheck:jni").trim().split(" +")));
    command.addAll(Arrays.asList(arguments));
    return command;
  }

  @Test
  void desktopAndHandheldExchangeAMegabyteEachWayInBothDirections() throws Exception {
    Desk.open();  // this VM is 00:0B:0D:00:00:01 "Desk PC"
    Desk.set("");
    BlueZ.reset();
    File root = Files.createTempDirectory("vork-cross-handheld").toFile();
    new File(root, "bluetooth").mkdirs();
    Files.write(new File(root, "bluetooth/air.txt").toPath(),
        ("local " + HANDHELD + " \"Field PDA\"\n").getBytes(StandardCharsets.UTF_8));
    ProcessBuilder builder = new ProcessBuilder(childVm(
        "-Djava.library.path=" + System.getProperty("java.library.path"),
        "-cp", System.getenv("VORK_LIVE_CLASSPATH"), "de.brelna.bluetooth.stack.HandheldPeer"));
    builder.environment().put("VORK_DEVICE_ROOT", root.getPath());
    builder.redirectErrorStream(true);
    Process child = builder.start();
    BlockingQueue<String> lines = new LinkedBlockingQueue<String>();
    Thread pump = new Thread(() -> {
      try (BufferedReader out = new BufferedReader(new InputStreamReader(child.getInputStream(), StandardCharsets.UTF_8))) {
        for (String line; (line = out.readLine()) != null;) lines.add(line);
      } catch (Exception e) {
        lines.add("pump: " + e);
      }
    });
    pump.setDaemon(true);
    pump.start();
    Writer toChild = new OutputStreamWriter(child.getOutputStream(), StandardCharsets.UTF_8);
    try {
      int childChannel = Integer.parseInt(awaitLine(lines, "ready ").split(" ")[1]);

      // The desktop's inquiry finds the handheld, its search reads the handheld's record.
      assertTrue(BlueZ.hciInquiry(0, 0, 0, 1L, 0));
      RemoteDevice found = null;
      for (RemoteDevice device : BlueZ.devices) if (device.getBluetoothAddress().equals(HANDHELD)) found = device;
      assertNotNull(found, BlueZ.calls().toString());
      assertEquals("Field PDA", found.getFriendlyName(false));
      BlueZ.reset();
      BlueZ.listService(HANDHELD, new byte[][] {new UUID(0x1101).toByteArray128()}, new int[] {0x100}, 3);
      assertEquals(1, BlueZ.records.size(), BlueZ.calls().toString());
      ServiceRecord record = BlueZ.records.get(0);
      assertEquals("Handheld serial", record.getAttributeValue(0x100).getValue());
      List<DataElement> protocols = record.getAttributeValue(4).elements();
      int channel = (int) protocols.get(1).elements().get(1).getLong();
      assertEquals(childChannel, channel);

      // Desktop to handheld: 1 MB out, the same 1 MB echoed back.
      long handle = BlueZ.openRFCommNative(HANDHELD, channel, false, false, false, 20000, 0);
      byte[] data = HandheldPeerData.pattern(MEGABYTE);
      assertEquals(1, BlueZ.writeBytes(handle, data, 0, data.length));
      byte[] back = BlueZ.awaitBytes(handle, data.length, WAIT);
      assertEquals(data.length, back.length);
      assertArrayEquals(data, back);
      BlueZ.closeConnection(handle);
      assertTrue(BlueZ.awaitReader(handle, WAIT));

      // Handheld to desktop: the desktop's service echoes from a thread of its own.
      LocalServiceRecord serial = new LocalServiceRecord(LocalServiceRecord.RFCOMM, 0,
          new UUID[] {new UUID(0x1101)}, "Desk serial");
      long service = BlueZ.createService(serial, 0);
      BlockingQueue<Object[]> echo = new LinkedBlockingQueue<Object[]>();
      BlueZ.listener = new BlueZ.Listener() {
        public int newData(byte[] chunk, long from) {
          echo.add(new Object[] {from, chunk});
          return 1;
        }
      };
      Thread echoer = new Thread(() -> {
        try {
          while (true) {
            Object[] item = echo.take();
            byte[] chunk = (byte[]) item[1];
            BlueZ.writeBytes((Long) item[0], chunk, 0, chunk.length);
          }
        } catch (Exception e) {
          // the test is over, or the connection went
        }
      });
      echoer.setDaemon(true);
      echoer.start();
      Thread server = new Thread(() -> {
        try {
          BlueZ.registerService(service, 0, false, false, false);
        } catch (BlueZException e) {
          lines.add("registerService: " + e.getMessage());
        }
      });
      server.setDaemon(true);
      server.start();
      toChild.write("connect 00:0B:0D:00:00:01 " + serial.getChannelNumber() + " " + MEGABYTE + "\n");
      toChild.flush();
      assertEquals("reverse ok", awaitLine(lines, "reverse "));
      server.join(WAIT);
      assertFalse(server.isAlive());
      long incoming = BlueZ.established.get(0);
      assertEquals(MEGABYTE, BlueZ.receivedOn(incoming).length);
      BlueZ.closeConnection(incoming);
      echoer.interrupt();
      BlueZ.listener = null;
      BlueZ.disposeLocalRecord(service);
      toChild.write("quit\n");
      toChild.flush();
      assertEquals("bye", awaitLine(lines, "bye"));
    } finally {
      child.destroy();
      child.waitFor(10, TimeUnit.SECONDS);
    }
  }

  static String awaitLine(BlockingQueue<String> lines, String prefix) throws InterruptedException {
    StringBuilder seen = new StringBuilder();
    long end = System.currentTimeMillis() + WAIT;
    while (System.currentTimeMillis() < end) {
      String line = lines.poll(end - System.currentTimeMillis(), TimeUnit.MILLISECONDS);
      if (line == null) break;
      if (line.startsWith(prefix)) return line;
      seen.append(line).append('\n');
    }
    throw new AssertionError("no line \"" + prefix + "...\"; the handheld said:\n" + seen);
  }

  /** The handheld's pattern, without loading the handheld's class here. */
  static final class HandheldPeerData {
    static byte[] pattern(int length) {
      byte[] data = new byte[length];
      for (int i = 0; i < length; i++) data[i] = (byte) (i * 31 + (i >> 11));
      return data;
    }
  }
}

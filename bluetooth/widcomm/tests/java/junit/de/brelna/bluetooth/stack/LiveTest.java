package de.brelna.bluetooth.stack;

import static org.junit.jupiter.api.Assertions.*;

import de.brelna.bluetooth.l2cap.L2CAPConnParam;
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
import java.util.concurrent.atomic.AtomicLong;
import javax.bluetooth.DataElement;
import javax.bluetooth.RemoteDevice;
import javax.bluetooth.ServiceRecord;
import javax.bluetooth.UUID;
import org.junit.jupiter.api.Test;

/** Two handhelds, each a VM on its own device root, on one air: RFCOMM and L2CAP both ways. */
class LiveTest {
  static final String PEER = "00:0B:0D:00:00:02";
  static final long WAIT = 20000;

  // The child VM runs with the JNI checker like this one, and logs where the run looks for warnings.
  private static List<String> childVm(String... arguments) {
    List<String> command = new ArrayList<String>();
    command.add(System.getProperty("java.home") + "/bin/java");
    command.addAll(Arrays.asList(System.getenv().getOrDefault("VORK_JVM_CHECK_OPTIONS", "-Xcheck:jni").trim().split(" +")));
    command.addAll(Arrays.asList(arguments));
    return command;
  }

  @Test
  void twoVmsFindEachOtherAndExchangeDataBothWays() throws Exception {
    Air.open();  // this VM is 00:0B:0D:00:00:01 "Test PDA"
    BlueZ.reset();
    BlueZ.listener = null;
    File root = Files.createTempDirectory("vork-live-peer").toFile();
    new File(root, "bluetooth").mkdirs();
    Files.write(new File(root, "bluetooth/air.txt").toPath(),
        ("local " + PEER + " \"Peer PDA\"\n").getBytes(StandardCharsets.UTF_8));
    ProcessBuilder builder = new ProcessBuilder(childVm(
        "-Djava.library.path=" + System.getProperty("java.library.path"),
        "-cp", System.getenv("VORK_LIVE_CLASSPATH"), "de.brelna.bluetooth.stack.LivePeer"));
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
      String ready = awaitLine(lines, "ready ");
      String[] words = ready.split(" ");
      int childChannel = Integer.parseInt(words[1]);
      int childPsm = Integer.parseInt(words[2]);

      // An inquiry finds the other VM's radio, a search reads its records.
      assertTrue(BlueZ.hciInquiry(0, 0, 0, 0L, 0));
      RemoteDevice found = null;
      for (RemoteDevice device : BlueZ.devices) if (device.getBluetoothAddress().equals(PEER)) found = device;
      assertNotNull(found, BlueZ.calls().toString());
      assertEquals("Peer PDA", found.getFriendlyName(false));
      BlueZ.reset();
      BlueZ.listService(PEER, new byte[][] {new UUID(0x1101).toByteArray128()}, new int[] {0, 1, 4, 0x100}, 7);
      int channel = -1, psm = -1;
      for (ServiceRecord record : BlueZ.records) {
        List<DataElement> protocols = record.getAttributeValue(4).elements();
        if (protocols.size() == 2) channel = (int) protocols.get(1).elements().get(1).getLong();
        else psm = (int) protocols.get(0).elements().get(1).getLong();
      }
      assertEquals(childChannel, channel, BlueZ.records.toString());
      assertEquals(childPsm, psm, BlueZ.records.toString());

      // This VM connects to the other's services; they echo.
      long rfcomm = BlueZ.openRFCommNative(PEER, channel, false, false, false, 20000, 0);
      assertEquals(1, BlueZ.writeBytes(rfcomm, "over rfcomm".getBytes(), 0, 11));
      assertEquals("over rfcomm", new String(BlueZ.awaitBytes(rfcomm, 11, WAIT)));
      L2CAPConnParam l2cap = BlueZ.openL2CAPNative(PEER, psm, false, false, false, 672, 672, 20000);
      assertEquals(672, l2cap.transmitMtu);
      assertEquals(1, BlueZ.writeBytes(l2cap.handle, "over l2cap".getBytes(), 0, 10));
      assertEquals("over l2cap", new String(BlueZ.awaitBytes(l2cap.handle, 10, WAIT)), () -> "the other VM printed " + lines);

      // The other VM connects to this one's services.
      UUID[] classes = {new UUID(0x1101)};
      LocalServiceRecord ours = new LocalServiceRecord(LocalServiceRecord.RFCOMM, 0, classes, "Parent serial");
      LocalServiceRecord oursL2 = new LocalServiceRecord(LocalServiceRecord.L2CAP, 0, classes, "Parent packets");
      long service = BlueZ.createService(ours, 0);
      long serviceL2 = BlueZ.createService(oursL2, 0);
      AtomicLong incoming = new AtomicLong(), incomingL2 = new AtomicLong();
      long listens = Air.counter("rfcomm listens") + Air.counter("l2cap listens");
      Thread accept = new Thread(() -> {
        try {
          incoming.set(BlueZ.registerService(service, 0, false, false, false));
        } catch (BlueZException e) {
          incoming.set(-1);
        }
      });
      Thread acceptL2 = new Thread(() -> {
        try {
          incomingL2.set(BlueZ.registerL2CAPService(serviceL2, 0, false, false, false, 0, 0));
        } catch (BlueZException e) {
          incomingL2.set(-1);
        }
      });
      accept.start();
      acceptL2.start();
      // The other VM is told to connect once both services listen.
      for (int i = 0; i < 2000 && Air.counter("rfcomm listens") + Air.counter("l2cap listens") < listens + 2; i++)
        Thread.sleep(5);
      toChild.write("connect 00:0B:0D:00:00:01 " + ours.getChannelNumber() + " " + oursL2.getChannelNumber() + "\n");
      toChild.flush();
      accept.join(WAIT);
      acceptL2.join(WAIT);
      assertFalse(accept.isAlive() || acceptL2.isAlive(),
          () -> "no connection came in; the other VM printed " + lines + "; here: " + BlueZ.calls());
      assertTrue(incoming.get() > 0 || incoming.get() < -1, () -> "no RFCOMM connection came in: " + incoming.get() + " " + lines);
      assertTrue(BlueZ.calls().contains(
          "connectionEstablished: " + incoming.get() + " " + ours.getChannelNumber() + " 1 000B0D000002"), BlueZ.calls().toString());
      assertEquals("child on rfcomm", new String(BlueZ.awaitBytes(incoming.get(), 15, WAIT)));
      assertEquals("child on l2cap", new String(BlueZ.awaitBytes(incomingL2.get(), 14, WAIT)));
      assertEquals(1, BlueZ.writeBytes(incoming.get(), "parent here".getBytes(), 0, 11));
      assertEquals(1, BlueZ.writeBytes(incomingL2.get(), "parent packet".getBytes(), 0, 13));
      assertEquals("got rfcomm: parent here", awaitLine(lines, "got rfcomm"));
      assertEquals("got l2cap: parent packet", awaitLine(lines, "got l2cap"));

      for (long handle : new long[] {rfcomm, l2cap.handle, incoming.get(), incomingL2.get()}) {
        BlueZ.closeConnection(handle);
        assertTrue(BlueZ.awaitReader(handle, WAIT));
      }
      BlueZ.disposeLocalRecord(service);
      BlueZ.disposeLocalRecord(serviceL2);
      toChild.write("quit\n");
      toChild.flush();
      assertEquals("bye", awaitLine(lines, "bye"));
      assertTrue(child.waitFor(20, TimeUnit.SECONDS));
    } finally {
      child.destroyForcibly();
    }
    // Once the other VM has gone its radio is no longer found.
    BlueZ.reset();
    assertTrue(BlueZ.hciInquiry(0, 0, 0, 0L, 0));
    for (RemoteDevice device : BlueZ.devices) assertNotEquals(PEER, device.getBluetoothAddress());
  }

  /** The first line of the other VM that begins with the prefix (lines are kept for later calls). */
  static String awaitLine(BlockingQueue<String> lines, String prefix) throws InterruptedException {
    long end = System.currentTimeMillis() + WAIT;
    while (true) {
      for (String line : lines) if (line.startsWith(prefix)) return line;
      if (System.currentTimeMillis() > end) break;
      Thread.sleep(10);
    }
    fail("no line \"" + prefix + "...\" from the other VM; it printed:\n" + lines);
    return null;
  }
}

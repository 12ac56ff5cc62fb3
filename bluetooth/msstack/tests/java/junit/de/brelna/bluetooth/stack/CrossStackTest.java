package de.brelna.bluetooth.stack;

import static org.junit.jupiter.api.Assertions.*;

import de.brelna.bluetooth.sdp.LocalServiceRecord;
import java.util.List;
import java.util.concurrent.TimeUnit;
import javax.bluetooth.DataElement;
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

  @Test
  void desktopAndHandheldExchangeAMegabyteEachWayInBothDirections() throws Exception {
    Desk.open();  // this VM is 00:0B:0D:00:00:01 "Desk PC"
    Desk.set("");
    BlueZ.reset();
    PeerVm handheld = PeerVm.start("de.brelna.bluetooth.stack.HandheldPeer", HANDHELD, "Field PDA", WAIT);
    try {
      int childChannel = Integer.parseInt(handheld.awaitLine("ready ").split(" ")[1]);

      // The desktop's inquiry finds the handheld, its search reads the handheld's record.
      handheld.assertFoundByInquiry(1L);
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
      PeerSide.Echo echoer = new PeerSide.Echo();
      BlueZ.listener = new BlueZ.Listener() {
        public int newData(byte[] chunk, long from) {
          echoer.add(from, chunk);
          return 1;
        }
      };
      Thread server = new Thread(() -> {
        try {
          BlueZ.registerService(service, 0, false, false, false);
        } catch (BlueZException e) {
          handheld.lines.add("registerService: " + e.getMessage());
        }
      });
      server.setDaemon(true);
      server.start();
      handheld.tell("connect 00:0B:0D:00:00:01 " + serial.getChannelNumber() + " " + MEGABYTE);
      assertEquals("reverse ok", handheld.awaitLine("reverse "));
      server.join(WAIT);
      assertFalse(server.isAlive());
      long incoming = BlueZ.established.get(0);
      assertEquals(MEGABYTE, BlueZ.receivedOn(incoming).length);
      BlueZ.closeConnection(incoming);
      echoer.interrupt();
      BlueZ.listener = null;
      BlueZ.disposeLocalRecord(service);
      handheld.tell("quit");
      assertEquals("bye", handheld.awaitLine("bye"));
    } finally {
      handheld.process.destroy();
      handheld.process.waitFor(10, TimeUnit.SECONDS);
    }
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

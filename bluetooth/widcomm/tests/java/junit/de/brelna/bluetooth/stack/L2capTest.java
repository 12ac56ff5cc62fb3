package de.brelna.bluetooth.stack;

import static org.junit.jupiter.api.Assertions.*;

import de.brelna.bluetooth.l2cap.L2CAPConnParam;
import de.brelna.bluetooth.sdp.LocalServiceRecord;
import java.io.ByteArrayOutputStream;
import javax.bluetooth.UUID;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/** Outgoing L2CAP connections to scripted peers: packets, MTUs, congestion and failures. */
class L2capTest {
  static final String METER = "device " + Air.METER + " \"Meter 7\"\n";
  static final long WAIT = 10000;

  @BeforeEach
  void open() throws Exception {
    Air.open();
    BlueZ.reset();
    BlueZ.listener = null;
    BlueZ.newDataResult = 1;
    BlueZ.readerBufferSize = 0;
  }

  static L2CAPConnParam connect(int psm) throws BlueZException {
    return BlueZ.openL2CAPNative(Air.METER, psm, false, false, false, 4096, 672, 20000);
  }

  @Test
  void aPsmThatALocalServiceHoldsCanBeConnectedToOnAPeer() throws Exception {
    // Two handhelds running the same application: each offers the PSM and connects to the other's.
    Air.set(METER + "l2cap 0x2203 accept\necho\n");
    LocalServiceRecord record =
        new LocalServiceRecord(LocalServiceRecord.L2CAP, 0x2203, new UUID[] {new UUID(0x1101)}, "same application");
    long service = BlueZ.createService(record, 0);
    try {
      assertEquals(0x2203, record.getChannelNumber(), "the service holds the PSM");
      L2CAPConnParam param = connect(0x2203);
      assertEquals(1, BlueZ.writeBytes(param.handle, new byte[] {7}, 0, 1));
      assertEquals(7, BlueZ.awaitBytes(param.handle, 1, WAIT)[0]);
      BlueZ.closeConnection(param.handle);
      assertTrue(BlueZ.awaitReader(param.handle, WAIT));
    } finally {
      BlueZ.disposeLocalRecord(service);
    }
  }

  @Test
  void packetsGoBothWaysAndTheParameterCarriesBothMtus() throws Exception {
    Air.set(METER + "l2cap 0x1001 accept after 20 mtu 512\necho\nsend \"welcome\"\n");
    L2CAPConnParam param = connect(0x1001);
    assertEquals(4096, param.receiveMtu, "the echoed MTU");
    assertEquals(512, param.transmitMtu, "the peer's MTU");
    long handle = param.handle;
    assertTrue(BlueZ.calls().contains("startReaderThread: " + handle + " 1000"));
    assertEquals("welcome", new String(BlueZ.awaitBytes(handle, 7, WAIT), "ISO-8859-1"));
    byte[] packet = new byte[400];
    for (int i = 0; i < packet.length; i++) packet[i] = (byte) (i ^ 0x5A);
    assertEquals(1, BlueZ.writeBytes(handle, packet, 0, packet.length));
    byte[] got = BlueZ.awaitBytes(handle, 7 + 400, WAIT);
    assertEquals(407, got.length);
    for (int i = 0; i < 400; i++) assertEquals(packet[i], got[7 + i]);
    BlueZ.flush(handle);  // nothing to wait for on L2CAP
    assertEquals(0, BlueZ.writeBytes(handle, new byte[70000], 0, 70000), "more than one packet holds");
    BlueZ.closeConnection(handle);
    assertTrue(BlueZ.awaitReader(handle, WAIT));
    BlueZException closed = assertThrows(BlueZException.class, () -> BlueZ.writeBytes(handle, packet, 0, 1));
    assertEquals("Connection closed", closed.getMessage());
  }

  @Test
  void connectFailures() throws Exception {
    Air.set(METER + "l2cap 0x1003 refuse after 50\nl2cap 0x1005 accept after 500000\n");
    Object[][] cases = {
      {Air.METER, 0x1003, 2000000, "Connection failed!"},
      {Air.METER, 0x1007, 2000000, "Connection failed!"},
      {Air.METER, 0x1005, 2000, "Connection failed!"},
      {Air.PRINTER, 0x1001, 2000, "Unable to find the bluetooth device!"},
    };
    for (Object[] c : cases) {
      long start = System.nanoTime();
      BlueZException failure = assertThrows(BlueZException.class,
          () -> BlueZ.openL2CAPNative((String) c[0], (Integer) c[1], false, false, false, 672, 672, (Integer) c[2]));
      assertEquals(c[3], failure.getMessage(), c[0] + " " + c[1]);
      assertTrue((System.nanoTime() - start) / 1000000 < 4000, "ends without the whole timeout");
    }
  }

  @Test
  void aStalledPeerCongestsTheLinkAndWritesResumeWhenItReadsAgain() throws Exception {
    Air.set(METER + "l2cap 0x1001 accept\nstall for 2000\necho\n");
    long handle = connect(0x1001).handle;
    byte[] packet = new byte[600];
    ByteArrayOutputStream sent = new ByteArrayOutputStream();
    int refused = 0;
    for (int i = 0; sent.size() < 120000; i++) {
      java.util.Arrays.fill(packet, (byte) i);
      if (BlueZ.writeBytes(handle, packet, 0, packet.length) == 1) sent.write(packet, 0, packet.length);
      else {
        // A refused packet is offered again, as a caller does once the congestion has cleared.
        refused++;
        Thread.sleep(1);
      }
      assertTrue(refused < 5000, "the congestion never cleared: " + sent.size() + " bytes sent");
    }
    assertTrue(refused > 0, "the queue filled while the peer did not read");
    assertArrayEquals(sent.toByteArray(), BlueZ.awaitBytes(handle, sent.size(), WAIT), "every accepted packet came back in order");
    BlueZ.closeConnection(handle);
    assertTrue(BlueZ.awaitReader(handle, WAIT));
  }

  @Test
  void closingEndsAWriteThatWaitsForTheCongestion() throws Exception {
    Air.set(METER + "l2cap 0x1001 accept\nstall\n");
    long handle = connect(0x1001).handle;
    java.util.concurrent.atomic.AtomicReference<String> end = new java.util.concurrent.atomic.AtomicReference<String>();
    Thread writer = new Thread(() -> {
      byte[] packet = new byte[600];
      try {
        while (true) BlueZ.writeBytes(handle, packet, 0, packet.length);
      } catch (BlueZException e) {
        end.set(e.getMessage());
      }
    });
    writer.start();
    Thread.sleep(300);
    assertTrue(writer.isAlive(), "the writer waits for the peer");
    BlueZ.closeConnection(handle);
    writer.join(WAIT);
    assertFalse(writer.isAlive(), "closing ended the wait");
    assertEquals("Connection closed", end.get());
    assertTrue(BlueZ.awaitReader(handle, WAIT));
  }
}

package de.brelna.bluetooth.stack;

import static org.junit.jupiter.api.Assertions.*;

import java.nio.charset.StandardCharsets;
import java.util.List;
import org.junit.jupiter.api.Test;
import vork.radio.FailureLoop;

/** Outgoing RFCOMM connections to scripted peers: connecting, the reader thread, writing, closing. */
class RfcommTest extends OnAir {
  static byte[] ascii(String text) {
    return text.getBytes(StandardCharsets.ISO_8859_1);
  }

  static long connect(int channel) throws BlueZException {
    return BlueZ.openRFCommNative(Air.METER, channel, false, false, false, 20000, 0);
  }

  static String text(byte[] bytes) {
    return new String(bytes, StandardCharsets.ISO_8859_1);
  }

  static int closedCount(long handle) {
    int n = 0;
    for (String call : BlueZ.calls()) if (call.equals("connectionClosed: " + handle)) n++;
    return n;
  }

  @Test
  void aMeterIsReadOverTheLinkAndTheReaderEndsOnceWhenClosed() throws Exception {
    Air.set(METER
        + "rfcomm 3 accept after 30\n"
        + "send \"HELLO METER\\r\\n\"\n"
        + "answer \"READ\" \"12.5 V\\r\\n\"\n"
        + "answer \"ID\" \"BM-7\\r\\n\"\n");
    long handle = connect(3);
    assertNotEquals(0, handle);
    assertTrue(BlueZ.calls().contains("startReaderThread: " + handle + " 1000"), BlueZ.calls().toString());
    assertEquals("HELLO METER\r\n", text(BlueZ.awaitBytes(handle, 13, WAIT)));
    assertEquals(1, BlueZ.writeBytes(handle, ascii("xxREAD\nID\nyy"), 2, 8));
    BlueZ.flush(handle);
    assertEquals("HELLO METER\r\n12.5 V\r\nBM-7\r\n", text(BlueZ.awaitBytes(handle, 27, WAIT)));
    for (byte[] chunk : BlueZ.chunks) assertTrue(chunk.length <= 1000);
    BlueZ.closeConnection(handle);
    assertTrue(BlueZ.awaitReader(handle, WAIT), "closeConnection ends the blocked readBytes");
    assertEquals(1, closedCount(handle));
    BlueZException closed = assertThrows(BlueZException.class, () -> BlueZ.writeBytes(handle, new byte[1], 0, 1));
    assertEquals("Connection closed", closed.getMessage());
    BlueZ.closeConnection(handle);  // a second close does nothing
    assertEquals(1, closedCount(handle));
  }

  /**
   * Connections with the radio failing one call after another (the connect, then writes, which
   * drop the link): each carries the data there and back whole, or ends with the stack's error
   * having handed back only bytes that were sent; its reader always ends.
   */
  @Test
  void connectionWithDataBothWaysUnderFailingRadio() throws Exception {
    Air.set(METER + "rfcomm 3 accept\necho\n");
    byte[] data = new byte[5000];
    for (int i = 0; i < data.length; i++) data[i] = (byte) (i * 7);
    int struck = FailureLoop.run("radio", java.util.Set.of("Connection failure", "Connection closed"), () -> {
      BlueZ.reset();
      long handle = connect(3);
      try {
        return echoedWhole(handle, data);
      } finally {
        closeAndAwaitReader(handle);
      }
    });
    assertTrue(struck > 1, "the connect and at least one write failed");
  }

  @Test
  void connectFailures() throws Exception {
    Air.set(METER
        + "rfcomm 4 refuse after 100\n"
        + "rfcomm 5 accept after 200000\n");
    Object[][] cases = {
      // address, channel, timeout (device ms), message
      {Air.METER, 4, 2000000, "Connection failure"},  // refused: ends long before the timeout
      {Air.METER, 6, 2000000, "Connection failure"},  // no such channel
      {Air.METER, 5, 3000, "Connection failure"},     // accepted too late
      {Air.PRINTER, 1, 3000, "Unable to find the bluetooth device!"},
      {"nonsense", 1, 3000, "Unable to find the bluetooth device!"},
    };
    for (Object[] c : cases) {
      long start = System.nanoTime();
      BlueZException failure = assertThrows(BlueZException.class,
          () -> BlueZ.openRFCommNative((String) c[0], (Integer) c[1], false, false, false, (Integer) c[2], 0));
      long millis = (System.nanoTime() - start) / 1000000;
      assertEquals(c[3], failure.getMessage(), c[0] + " " + c[1]);
      // The largest timeout is 2000000 device ms, far beyond this bound at any clock scale used.
      assertTrue(millis < 4000, c[0] + " " + c[1] + " took " + millis + " ms");
    }
    assertTrue(BlueZ.calls().isEmpty(), "no reader thread for a failed connect: " + BlueZ.calls());
  }

  @Test
  void aBurstIsDeliveredWholeAndInOrderInChunksOfTheReadersBuffer() throws Exception {
    Air.set(METER + "rfcomm 3 accept\nsend pattern 5000\n");
    BlueZ.readerBufferSize = 700;
    long handle = connect(3);
    byte[] got = BlueZ.awaitBytes(handle, 5000, WAIT);
    assertEquals(5000, got.length);
    for (int i = 0; i < got.length; i++) assertEquals((byte) i, got[i], "byte " + i);
    for (byte[] chunk : BlueZ.chunks) assertTrue(chunk.length <= 700, "chunk of " + chunk.length);
    closeAndAwaitReader(handle);
  }

  @Test
  void echoOfLargeAndEmptyWrites() throws Exception {
    Air.set(METER + "rfcomm 3 accept\necho\n");
    long handle = connect(3);
    assertEquals(1, BlueZ.writeBytes(handle, new byte[0], 0, 0), "nothing to send is sent");
    byte[] big = new byte[100000];
    for (int i = 0; i < big.length; i++) big[i] = (byte) (i * 7);
    assertEquals(1, BlueZ.writeBytes(handle, big, 0, big.length));
    assertArrayEquals(big, BlueZ.awaitBytes(handle, big.length, WAIT));
    // Bytes outside the array are refused, not read.
    assertEquals(0, BlueZ.writeBytes(handle, big, big.length - 2, 3));
    assertEquals(0, BlueZ.writeBytes(handle, big, -1, 3));
    assertEquals(0, BlueZ.writeBytes(handle, null, 0, 3));
    closeAndAwaitReader(handle);
  }

  @Test
  void flushAfterALargeWriteReturnsOnceTheQueueIsEmpty() throws Exception {
    // The peer reads nothing for a while: the queue fills and many write passes take nothing.
    Air.slower(1, () -> {
      Air.set(METER + "rfcomm 3 accept\nstall for 300\n");
      long handle = connect(3);
      assertEquals(1, BlueZ.writeBytes(handle, new byte[1 << 20], 0, 1 << 20));
      long start = System.nanoTime();
      BlueZ.flush(handle);
      long millis = (System.nanoTime() - start) / 1000000;
      assertTrue(millis < 1500, "flush took " + millis + " ms (ten pauses are 3000 ms)");
      closeAndAwaitReader(handle);
    });
  }

  @Test
  void flushWaitsForTheQueueButNoLongerThanTenPauses() throws Exception {
    int scale = vork.radio.AirControl.clockScale(0);
    vork.radio.AirControl.clockScale(scale);
    Air.set(METER + "rfcomm 3 accept\necho\nrfcomm 7 accept\nstall\n");
    long echo = connect(3);
    assertEquals(1, BlueZ.writeBytes(echo, ascii("ping"), 0, 4));
    long start = System.nanoTime();
    BlueZ.flush(echo);
    long echoMillis = (System.nanoTime() - start) / 1000000;

    long stalled = connect(7);
    assertEquals(1, BlueZ.writeBytes(stalled, ascii("never read"), 0, 10));
    start = System.nanoTime();
    BlueZ.flush(stalled);
    long stalledMillis = (System.nanoTime() - start) / 1000000;
    // Ten pauses of 300 device ms.
    assertTrue(stalledMillis >= 3000 / scale - 5, "returned early: " + stalledMillis + " ms");
    assertTrue(stalledMillis < 3000 / scale + 2000, "took " + stalledMillis + " ms");
    assertTrue(echoMillis < stalledMillis, echoMillis + " ms with a reading peer");
    closeAndAwaitReader(echo, stalled);
  }

  @Test
  void aPeerThatDropsTheLinkEndsTheReaderAndLaterWrites() throws Exception {
    Air.set(METER + "rfcomm 3 accept\necho\ndrop bytes 6\n");
    long handle = connect(3);
    assertEquals(1, BlueZ.writeBytes(handle, ascii("abcdef"), 0, 6));
    assertTrue(BlueZ.awaitReader(handle, WAIT), "the reader ends by itself");
    assertEquals(1, closedCount(handle));
    assertEquals("abcdef", text(BlueZ.receivedOn(handle)));
    BlueZException closed = assertThrows(BlueZException.class, () -> BlueZ.writeBytes(handle, ascii("x"), 0, 1));
    assertEquals("Connection closed", closed.getMessage());
    BlueZ.closeConnection(handle);
    assertEquals(1, closedCount(handle));
  }

  @Test
  void handlesThatNameNoConnection() throws Exception {
    long[] handles = {0, 12345, -1};
    for (long handle : handles) {
      BlueZException write = assertThrows(BlueZException.class, () -> BlueZ.writeBytes(handle, new byte[1], 0, 1));
      assertEquals("Connection closed", write.getMessage());
      BlueZException flush = assertThrows(BlueZException.class, () -> BlueZ.flush(handle));
      assertEquals("Connection closed", flush.getMessage());
      BlueZ.closeConnection(handle);
      BlueZ.reset();
      BlueZ.readBytes(handle, 100);
      assertEquals(List.of("connectionClosed: " + handle), BlueZ.calls(), "the reader ends at once");
    }
  }

  @Test
  void constantAnswers() throws Exception {
    assertEquals(0, BlueZ.getAccessMode(0));
    assertEquals(0, BlueZ.setAccessMode(0, 3));
    assertEquals(0, BlueZ.sendHCI(1, 2, new byte[3]));
    assertEquals(0, BlueZ.setDeviceName("x"));
    BlueZException e = assertThrows(BlueZException.class, () -> BlueZ.encrypt(0, 0, 0, 0));
    assertEquals("Encryption of an existing connection is not supported by Widcomm", e.getMessage());
  }
}

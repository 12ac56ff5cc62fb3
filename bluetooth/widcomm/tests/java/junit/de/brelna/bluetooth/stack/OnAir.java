package de.brelna.bluetooth.stack;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.BeforeEach;

/** What every test of the opened stack starts from: a fresh start on the air, the meter most link tests talk to, the usual wait. */
abstract class OnAir {
  static final String METER = "device " + Air.METER + " \"Meter 7\"\n";
  static final long WAIT = 10000;

  /** Closes each connection and asserts that its reader thread ends. */
  static void closeAndAwaitReader(long... handles) throws Exception {
    for (long handle : handles) {
      BlueZ.closeConnection(handle);
      assertTrue(BlueZ.awaitReader(handle, WAIT), "the reader of " + handle + " did not end");
    }
  }

  /**
   * Writes the data in 1000-byte pieces to a connection whose peer echoes, and waits for it to
   * come back; asserts that what came back is the start of the data and answers whether it is
   * all of it (a link dropped under a write carries only what was sent before).
   */
  static boolean echoedWhole(long handle, byte[] data) throws Exception {
    for (int at = 0; at < data.length; at += 1000) BlueZ.writeBytes(handle, data, at, Math.min(1000, data.length - at));
    byte[] back = BlueZ.awaitBytes(handle, data.length, 2000);
    assertArrayEquals(java.util.Arrays.copyOf(data, back.length), back);
    return back.length == data.length;
  }

  @BeforeEach
  void freshStart() throws Exception {
    Air.fresh();
  }
}

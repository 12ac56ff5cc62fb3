package de.brelna.bluetooth.stack;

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

  @BeforeEach
  void freshStart() throws Exception {
    Air.fresh();
  }
}

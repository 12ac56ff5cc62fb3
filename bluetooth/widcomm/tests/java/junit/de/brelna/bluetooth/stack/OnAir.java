package de.brelna.bluetooth.stack;

import org.junit.jupiter.api.BeforeEach;

/** What every test of the opened stack starts from: a fresh start on the air, the meter most link tests talk to, the usual wait. */
abstract class OnAir {
  static final String METER = "device " + Air.METER + " \"Meter 7\"\n";
  static final long WAIT = 10000;

  @BeforeEach
  void freshStart() throws Exception {
    Air.fresh();
  }
}

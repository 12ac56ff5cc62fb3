package com.zel.uxa.qtprofiler.runtime;

import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.api.Test;

/**
 * The profiler's native as Java reaches it: the library exports it under its JNI name, and in a
 * JVM where the profiler was never started every event is answered and ignored.
 */
class TargetProfilingTest {
  static {
    System.loadLibrary("QTPROF");
  }

  @Test
  void eventsWithoutARunningProfilerAreIgnored() {
    for (int event : new int[] {100, 101, 0x10064, 7, -1, Integer.MIN_VALUE}) {
      assertEquals(0, TargetProfiling.profUserEvent(event), "event " + event);
    }
  }
}

package com.zel.uxa.qtprofiler.runtime;

/**
 * Stand-in for the application's hook into the sampling profiler: Java code switches the
 * profiler's tracing on (event 100) and off (event 101). The native lives in the profiler agent
 * library, which the VM has loaded when profiling; the result carries no meaning.
 */
public final class TargetProfiling {
  private TargetProfiling() {}

  public static native int profUserEvent(int event);
}

package com.zel.uxa.profiler.runtime;

/**
 * Marks points in a program for the remote analyzer: each call writes a user record of the
 * given type (100 and above) into the analyzer's trace when the VM runs with the analyzer and
 * user records are enabled. The native lives in the analyzer's library, K5PRF24.
 */
public final class TargetProfiling {
    static {
        System.loadLibrary("K5PRF24");
    }

    private TargetProfiling() {}

    /** Records a user event of the type (its low 16 bits). */
    public static native void profUserEvent(int type);
}

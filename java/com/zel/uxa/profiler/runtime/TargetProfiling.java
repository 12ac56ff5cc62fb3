package com.zel.uxa.profiler.runtime;

/**
 * Marks points in a program for the remote analyzer: each call writes a user record of the
 * given type (100 and above) into the analyzer's trace when the VM runs with the analyzer and
 * user records are enabled. The native lives in the analyzer's library, K5PRF24, found on the
 * library path or bound by the profiler host that loaded it.
 */
public final class TargetProfiling {
    static {
        try {
            System.loadLibrary("K5PRF24");
        } catch (UnsatisfiedLinkError notOnThePath) {
            // A profiler host that loaded the analyzer binds the native itself; without one a
            // call fails with the missing native.
        }
    }

    private TargetProfiling() {}

    /** Records a user event of the type (its low 16 bits). */
    public static native void profUserEvent(int type);
}

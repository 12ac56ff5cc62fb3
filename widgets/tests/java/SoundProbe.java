package com.zel.hvl.test;

/** Test access to the simulated wave-output device and to a sound's state. */
final class SoundProbe {
  static {
    System.loadLibrary("uxappro11");
    System.loadLibrary("uxappro11_soundprobe");
  }

  private SoundProbe() {}

  /** 0 released, 1 loaded or stopped, 2 playing. */
  static native int state(int sound);
  /** Makes later opens of the wave-output device fail with the result (0: open normally). */
  static native void refuseOpen(int result);
  static native int openDevices();
  /** Whether the device has handed the sound's buffer back (its done flag). */
  static native boolean bufferReturned(int sound);
  /** Host path of the capture file of the device opened last. */
  static native String lastCapture();
  static native void setClockScale(int scale);
}

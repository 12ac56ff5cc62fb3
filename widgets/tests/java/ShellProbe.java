package com.zel.hvl.test;

/** Test access for shells: the work area, window state and creation on another thread. */
final class ShellProbe {
  static {
    System.loadLibrary("uxappro11");
    System.loadLibrary("uxappro11_probe");
  }

  private ShellProbe() {}

  static native void setWorkArea(int left, int top, int right, int bottom);
  static native String text(int control);
  static native boolean enabled(int control);
  static native int owner(int control);
  static native void startNewShell(int display, int parent, int style);
  static native int finishNewShell();
  static native boolean madeOnThread(int control);
}

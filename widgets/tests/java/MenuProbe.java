package com.zel.hvl.test;

/** Test access for menus: system menus, accelerators and choosing from an open popup menu. */
final class MenuProbe {
  static {
    System.loadLibrary("uxappro11");
    System.loadLibrary("uxappro11_probe");
  }

  private MenuProbe() {}

  static native int commandId(int item);
  static native int count(int menu);
  static native String item(int menu, int position);
  static native int commandBar(int menu);
  static native int barHeight(int menu);
  static native int[] accelerators(int shell);
  static native boolean hasTable(int shell);
  static native void barCommand(int shell, int id);
  static native void emptyMenu(int menu);
  static native void startDialogAction(String action);
  static native String finishDialogAction();
  static native void captureNext(int x, int y, int width, int height);
  static native int[] captured();
  static native void startChoosing(int row);
  static native boolean finishChoosing();
}

package com.zel.hvl.test;

/** Test access to the frame's C-level functions and to the simulated device. */
final class Probe {
  static {
    System.loadLibrary("uxappro11");
    System.loadLibrary("uxappro11_probe");
  }

  private Probe() {}

  static native int reportError(String nativeName, int code, String text);
  static native int newWidget(int display);
  static native void freeWidget(int widget);
  static native void raise(int widget, int id, int a, int b);
  static native void raiseTwice(int widget, int id, int a, int b);
  static native boolean raiseKey(int widget, char character);
  static native int raisePointerPressed(int widget, int x, int y);
  static native boolean raiseKeyOnNativeThread(int widget, char character);
  static native String takeInputLog();
  static native int colourReference(int colour);
  static native int fontHeight(int font);
  static native int fontPitchAndFamily(int font);
  static native void startSender(int display, int message);
  static native boolean finishSender();
  static native String[] stringArray(String joined);
  static native int[] rect(int x, int y, int width, int height);
  static native int[] point(int x, int y);
  static native int setScreen(int width, int height, int bits, int dpi);
  static native int screenGraphics(int x, int y, int width, int height);
  static native int screenPixel(int x, int y);
  static native int gdiObjects();
  static native int penWidth(int gc);
  static native int imagePixel(int image, int x, int y);
  static native boolean saveImage(int image, String hostPath);
  static native byte[] makeGif(int screenWidth, int screenHeight, int left, int top, int width, int height,
      boolean interlace, int transparentIndex, byte[] pixels);

  // Controls and input
  static native int newShell(int display, int x, int y, int width, int height);
  static native int newControl(int parent, String className, int windowStyle, int exStyle);
  static native void startCreate(int parent);
  static native int finishCreate();
  static native int window(int control);
  static native int[] zOrder(int parent);
  static native int send(int control, int message, int wParam, int lParam);
  static native int windowLong(int control, int index);
  static native int setCursorMessage(int control, int hitCode);
  static native int currentCursor();
  static native int systemCursor(int id);
  static native boolean hasFocus(int control);
  static native boolean paintPending(int control);
  static native void erase(int control, int mix);
  static native void key(int virtualKey, boolean up);
  static native void wheel(int delta);
  static native void setWheelLines(int lines);
  static native void setHoldTime(int milliseconds);
  static native void focus(int control);
  static native int addMenuBar(int shell, int height);
  static native int[] clientToScreen(int control, int x, int y);
  static native int classCharacters();
  static native void setRedrawFlag(int control, boolean on);
  static native void destroyWindow(int control);
  static native int newLoggingControl(int parent);
  static native int newOwnerDrawnButton(int parent);
  static native String takeLog();
  static native int drawItem(int control, int item, int type);
  static native int command(int control, int item, int code);
  static native int notify(int control, int from, int code);
  static native String comboEditText(int combo);
}

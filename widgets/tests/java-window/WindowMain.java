package com.zel.hvl.test;

import com.zel.hvl.r7tx.CallbackPeer;
import com.zel.hvl.r7tx.OS;

/** An application with one shell that ends when its shell is asked to close. */
public final class WindowMain {
  private WindowMain() {}

  static boolean closing;

  public static void main(String[] args) {
    int display = OS.Display_New();
    OS.Display_InitCallbacks(display, new Object());
    CallbackPeer.registerAll(display);
    int shell = Probe.newShell(display, 0, 30, 200, 200);
    OS.Widget_SetData(shell, new CallbackPeer() {
      @Override
      public void windowEvent(int event) {
        if (event == 201) closing = true;
      }
    });
    while (!closing) {
      if (!OS.Display_ReadAndDispatch(display)) OS.Display_Sleep(display);
    }
    OS.Widget_Dispose(shell);
    while (OS.Display_ReadAndDispatch(display)) {}
    OS.Device_Dispose(display);
    System.out.println("closed");
  }
}

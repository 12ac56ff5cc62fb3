package com.zel.hvl.test;

import com.zel.hvl.eswt.OS;

/** A second process of the device: prints the clipboard's text, or sets it to the argument. */
public final class ClipboardMain {
  private ClipboardMain() {}

  public static void main(String[] args) {
    if (args.length > 0) {
      OS.Clipboard_SetText(args[0]);
    } else {
      System.out.print("[" + OS.Clipboard_GetText(0, 0) + "]");
    }
  }
}

package de.brelna.bluetooth.util;

/** Asks which Bluetooth stack this PC has. */
public final class BTCheck {
  static {
    System.loadLibrary("BtProbeTOS");
  }

  private BTCheck() {}

  /** 5 when the Toshiba stack answered, 0 otherwise. */
  public static native int checkHCITOS();
}

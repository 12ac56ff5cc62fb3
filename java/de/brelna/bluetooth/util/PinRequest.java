package de.brelna.bluetooth.util;

/** Asks the user for a PIN when pairing was started without one. */
public class PinRequest {
  /** The answer the next requests give (null: the user cancelled). */
  public static volatile String answer;
  public static volatile int requests;

  public static String requestPin() {
    requests++;
    return answer;
  }
}

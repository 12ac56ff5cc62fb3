package vork.radio;

/** Scripts the simulated air from Java tests (see vork/radio_control.h). */
public final class AirControl {
  static {
    System.loadLibrary("VorkRadioControl");
  }

  private AirControl() {}

  /** Replaces the air with the given text form; answers the number of unreadable lines. */
  public static native int configure(String text);

  public static native void useFile();

  /** Announces a stack status change and returns once the stacks were told. */
  public static native void stackStatus(int status);

  public static native long counter(String what);

  public static native void resetCounters();

  /** The records the local stack publishes, as "service" and "attribute" lines. */
  public static native String publishedRecords();

  /** Sets how much faster than real time the device clock runs; answers the previous scale. */
  public static native int clockScale(int scale);

  /**
   * Arms a kind of failure of the simulated device ("socket", "radio", "file", ...; see
   * vork/faults.h): the call after {@code after} successful ones fails, and so on until
   * {@code count} have failed (0: every call from then on). False for an unknown kind.
   */
  public static native boolean armFault(String kind, int after, int count);

  public static native void disarmFault(String kind);

  /** How many calls of the kind failed since it was last armed. */
  public static native int faultsFired(String kind);
}

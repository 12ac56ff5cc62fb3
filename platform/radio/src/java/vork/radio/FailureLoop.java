package vork.radio;

import java.util.Set;

/**
 * Failure loops for the Java tests of the stacks: an operation is run with a failure of one
 * kind armed to strike after 0, 1, 2, ... calls of that kind, until a run goes through without
 * one. Each run must go through whole or end with an exception whose message is one of the
 * stack's errors; a run the failure did not strike must go through whole.
 */
public final class FailureLoop {
  private FailureLoop() {}

  /** One run of the operation: answers whether it went through whole. */
  public interface Run {
    boolean run() throws Exception;
  }

  /** Runs the loop; answers the number of runs the failure struck. */
  public static int run(String kind, Set<String> errors, Run operation) throws Exception {
    int struck = 0;
    for (int after = 0; ; after++) {
      if (after >= 200) throw new AssertionError(kind + ": the operation never went through");
      if (!AirControl.armFault(kind, after, 1)) throw new AssertionError("cannot arm " + kind);
      boolean whole = false;
      int fired;
      try {
        whole = operation.run();
      } catch (Exception e) {
        if (!errors.contains(e.getMessage())) throw new AssertionError(kind + " after " + after + ": " + e, e);
      } finally {
        fired = AirControl.faultsFired(kind);
        AirControl.disarmFault(kind);
      }
      if (fired == 0) {
        if (!whole) throw new AssertionError(kind + " after " + after + ": no failure struck, yet the run was not whole");
        return struck;
      }
      struck++;
    }
  }
}

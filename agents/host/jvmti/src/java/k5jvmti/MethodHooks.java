// The calls instrumented methods make at their entry and at each exit. The host registers the
// natives before any class is instrumented; the number is the method's, given by the
// instrumenter.
package k5jvmti;

public final class MethodHooks {
  private MethodHooks() {}

  public static native void enter(int method);

  public static native void exit(int method);
}

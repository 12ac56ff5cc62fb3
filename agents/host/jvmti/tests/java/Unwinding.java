// Exits by exception for the host's tests: exceptions leaving methods through several frames,
// a constructor, a synchronized method and a finally block, and one caught inside the method
// that threw it (no exit there). Also constructors that make an object of their superclass
// before their own this() or super() call.
public class Unwinding {
  static int caught;

  static int deep(int n) {
    if (n == 0) throw new IllegalStateException("bottom");
    return deep(n - 1) + 1;
  }

  static final class Fragile {
    Fragile(boolean fail) {
      if (fail) throw new IllegalArgumentException("fragile");
    }
  }

  static class Base {
    Base(Object inner) {}
  }

  static final class Wrapped extends Base {
    Wrapped() {
      this(new Base(null));
    }

    Wrapped(Base inner) {
      super(new Base(inner));
    }
  }

  static synchronized void locked() {
    deep(2);
  }

  static int withFinally() {
    try {
      return deep(1);
    } finally {
      caught += 0;
    }
  }

  static int catchesItsOwn() {
    try {
      deep(0);
    } catch (IllegalStateException expected) {
      return 1;
    }
    return 0;
  }

  static void attempt(Runnable action) {
    try {
      action.run();
    } catch (RuntimeException expected) {
      caught++;
    }
  }

  public static void main(String[] args) {
    for (int i = 0; i < 10; i++) {
      attempt(() -> deep(3));
      attempt(() -> new Fragile(true));
      new Fragile(false);
      new Wrapped();
      attempt(Unwinding::locked);
      attempt(Unwinding::withFinally);
      caught += catchesItsOwn();
    }
    System.out.println("caught " + caught);
  }
}

// A small program with a known shape for the host's tests: a few classes, nested calls on
// two threads, a contended monitor, a wait, an exception thrown through frames and a lambda.
import java.util.function.IntUnaryOperator;

public class CallTree {
  static final Object lock = new Object();
  static int total;

  interface Shape {
    int area();
  }

  static final class Square implements Shape {
    private final int side;

    Square(int side) {
      this.side = side;
    }

    public int area() {
      return side * side;
    }
  }

  static int depth(int n) {
    return n == 0 ? 0 : 1 + depth(n - 1);
  }

  static int thrower(int n) {
    if (n == 0) throw new IllegalStateException("bottom");
    return thrower(n - 1) + 1;
  }

  static void work(int rounds) {
    IntUnaryOperator twice = v -> v * 2;
    for (int i = 0; i < rounds; i++) {
      Shape s = new Square(i);
      synchronized (lock) {
        total += twice.applyAsInt(s.area()) + depth(5);
      }
      try {
        thrower(3);
      } catch (IllegalStateException expected) {
        synchronized (lock) {
          total += 1;
        }
      }
    }
  }

  public static void main(String[] args) throws Exception {
    Thread worker = new Thread(() -> work(50), "worker");
    synchronized (lock) {
      worker.start();
      lock.wait(20);
    }
    work(50);
    worker.join();
    System.gc();
    System.out.println("total " + total);
  }
}

import com.zel.uxa.qtprofiler.runtime.TargetProfiling;

/**
 * A CPU-bound program with one hot method: the thread "Hot-Worker" calls hot() for the given
 * milliseconds (or, with "--calls N", N times: a fixed amount of work for benchmarks) while
 * "Sleeper" sleeps and main waits for the worker. With "switch", tracing is switched on by the
 * profiler's user event just before the work and off after it.
 */
public final class HotLoop {
  static volatile long sink;

  static long hot(long seed) {
    long x = seed;
    for (int i = 0; i < 4000; i++) {
      x = x * 6364136223846793005L + 1442695040888963407L;
      x ^= x >>> 17;
    }
    return x;
  }

  static void work(long millis) {
    long end = System.nanoTime() + millis * 1_000_000L;
    long s = 1;
    while (System.nanoTime() < end) s += hot(s);
    sink = s;
  }

  static void calls(long count) {
    long s = 1;
    for (long i = 0; i < count; i++) s += hot(s);
    sink = s;
  }

  public static void main(String[] args) throws Exception {
    boolean counted = args.length > 1 && args[0].equals("--calls");
    long amount = counted ? Long.parseLong(args[1]) : args.length > 0 ? Long.parseLong(args[0]) : 1500;
    boolean switched = !counted && args.length > 1 && args[1].equals("switch");
    Thread sleeper = new Thread(() -> {
      try {
        Thread.sleep(600_000);
      } catch (InterruptedException e) {
        // ends the sleep
      }
    }, "Sleeper");
    sleeper.setDaemon(true);
    sleeper.start();
    Thread worker = new Thread(() -> {
      if (counted) calls(amount);
      else work(amount);
    }, "Hot-Worker");
    if (switched) TargetProfiling.profUserEvent(100);
    worker.start();
    worker.join();
    if (switched) TargetProfiling.profUserEvent(101);
    sleeper.interrupt();
  }
}

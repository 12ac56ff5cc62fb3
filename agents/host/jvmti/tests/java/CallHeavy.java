// A call-heavy program for timing method tracing: a given number of calls of small methods
// (default 10 million), each doing a little arithmetic.
public class CallHeavy {
  static long mix(long v, int i) {
    long x = v ^ (v >>> 13);
    for (int k = 0; k < 160; k++) x = x * 6364136223846793005L + i + k;
    return x;
  }

  public static void main(String[] args) {
    long calls = args.length > 0 ? Long.parseLong(args[0]) : 10_000_000L;
    long v = 1;
    for (int i = 0; i < calls; i++) v = mix(v, i);
    System.out.println("result " + v);
  }
}

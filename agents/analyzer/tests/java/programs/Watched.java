import java.io.File;
import java.util.ArrayList;
import java.util.List;
import java.util.TreeSet;
import javax.tools.ToolProvider;
import com.zel.uxa.profiler.runtime.TargetProfiling;

// A program watched by the analyzer on OpenJDK. It says "ready", waits for its go file, then either runs
// threads that contend for a lock, wait and end, and asks for a known number of collections
// ("threads <collections>") and marks three user events (100 to 102), or compiles with javac in this VM ("javac <javac arguments>").
// It prints the names of the threads alive before and after, one "thread: <name>" a line.
public class Watched {
  static final Object lock = new Object();
  static int counter;

  public static void main(String[] args) throws Exception {
    File go = new File(args[0]);
    System.out.println("ready");
    System.out.flush();
    for (int i = 0; i < 600 && !go.exists(); i++) Thread.sleep(50);
    printThreads();
    if (args[1].equals("threads")) {
      contend(3);
      for (int i = 0; i < Integer.parseInt(args[2]); i++) System.gc();
      for (int type = 100; type < 103; type++) TargetProfiling.profUserEvent(type);
    } else {
      String[] javacArgs = new String[args.length - 2];
      System.arraycopy(args, 2, javacArgs, 0, javacArgs.length);
      int result = ToolProvider.getSystemJavaCompiler().run(null, null, null, javacArgs);
      System.out.println("javac: " + result);
    }
    printThreads();
  }

  static void printThreads() {
    TreeSet<String> names = new TreeSet<>();
    for (Thread t : Thread.getAllStackTraces().keySet()) names.add(t.getName());
    for (String name : names) System.out.println("thread: " + name);
  }

  // Workers take turns on one lock, holding it while they sleep so that the others contend,
  // and the first waits until the last has run.
  static void contend(int workers) throws InterruptedException {
    List<Thread> threads = new ArrayList<>();
    for (int i = 1; i <= workers; i++) {
      Thread t = new Thread(() -> {
        synchronized (lock) {
          counter++;
          lock.notifyAll();
          try {
            Thread.sleep(100);
            while (counter < workers) lock.wait(1000);
          } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
          }
        }
      }, "Worker-" + i);
      threads.add(t);
      t.start();
    }
    for (Thread t : threads) t.join();
  }
}

package de.brelna.bluetooth.stack;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;

/**
 * What the other VM of a live test is made of: whole lines to the test, local services that accept
 * connections until the VM ends, commands read from the standard input, and an echo that answers
 * from a thread of its own.
 */
final class PeerSide {
  private PeerSide() {}

  /** Prints one whole line to the test, which reads the standard output. */
  static void say(String line) {
    synchronized (System.out) {
      System.out.println(line);
      System.out.flush();
    }
  }

  interface Accept {
    long next() throws BlueZException;
  }

  /** Accepts connections from a daemon thread until accepting fails, which is printed as "<what>: <message>". */
  static void serve(String what, Accept accept) {
    Thread thread = new Thread(() -> {
      try {
        while (accept.next() != 0) {}
      } catch (BlueZException e) {
        say(what + ": " + e.getMessage());
      }
    });
    thread.setDaemon(true);
    thread.start();
  }

  interface Connect {
    void run(String[] words) throws BlueZException, InterruptedException;
  }

  /** Reads commands until "quit" or the end of the input; "connect ..." goes to the caller, a failure is printed after the prefix. */
  static void obey(Connect connect, String failure) throws java.io.IOException, InterruptedException {
    BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
    for (String line; (line = in.readLine()) != null;) {
      String[] words = line.split(" ");
      if (words[0].equals("connect")) {
        try {
          connect.run(words);
        } catch (BlueZException e) {
          say(failure + e.getMessage());
        }
      } else if (words[0].equals("quit")) {
        break;
      }
    }
  }

  /** Sends received chunks back from a thread of its own, so that no reader thread waits on a write. */
  static final class Echo extends Thread {
    private final BlockingQueue<Object[]> queue = new LinkedBlockingQueue<Object[]>();

    Echo() {
      setDaemon(true);
      start();
    }

    void add(long handle, byte[] data) {
      queue.add(new Object[] {handle, data});
    }

    public void run() {
      try {
        while (true) {
          Object[] item = queue.take();
          byte[] data = (byte[]) item[1];
          BlueZ.writeBytes((Long) item[0], data, 0, data.length);
        }
      } catch (InterruptedException e) {
        // stopped by its owner
      } catch (Exception e) {
        say("echo failed: " + e);
      }
    }
  }
}

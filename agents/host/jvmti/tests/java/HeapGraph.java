// A small object graph with a known shape for the host's dump tests: three nodes in a cycle,
// an object array with a gap, a primitive array, a string, a long in a superclass, and an
// interface constant that shifts how the VM numbers the fields. The graph is complete when
// the thread "dump-now" starts; main holds a monitor while it waits for that thread.
public class HeapGraph {
  interface Named {
    String KIND = "node";
  }

  static class Base implements Named {
    Object link;
    long weight;
  }

  static final class Node extends Base {
    Node next;
    int label;
    Object[] kids;
    int[] numbers;
  }

  static Node root;
  static final Object lock = new Object();

  public static void main(String[] args) throws Exception {
    Node n1 = new Node();
    Node n2 = new Node();
    Node n3 = new Node();
    n1.label = 1;
    n2.label = 2;
    n3.label = 3;
    n1.next = n2;
    n2.next = n3;
    n3.next = n1;
    n1.kids = new Object[] {n2, null, n3};
    n2.kids = new Object[0];
    n1.numbers = new int[] {7, 8, 9};
    n1.link = n3;
    n2.weight = 42L;
    n3.link = "text";
    root = n1;
    synchronized (lock) {
      Thread dumper = new Thread(() -> {}, "dump-now");
      dumper.start();
      dumper.join();
    }
    System.out.println("graph " + (root.next.next.next == root));
  }
}

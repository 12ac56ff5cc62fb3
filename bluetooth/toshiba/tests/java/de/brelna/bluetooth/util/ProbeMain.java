package de.brelna.bluetooth.util;

/** Runs the probe (twice, when asked) in a VM of its own and prints each answer on a line. */
public final class ProbeMain {
  public static void main(String[] args) {
    int runs = args.length > 0 ? Integer.parseInt(args[0]) : 1;
    for (int i = 0; i < runs; i++) System.out.println("answer " + BTCheck.checkHCITOS());
  }
}

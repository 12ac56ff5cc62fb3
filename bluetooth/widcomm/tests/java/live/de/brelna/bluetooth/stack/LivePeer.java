package de.brelna.bluetooth.stack;

import de.brelna.bluetooth.l2cap.L2CAPConnParam;
import de.brelna.bluetooth.sdp.LocalServiceRecord;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import javax.bluetooth.UUID;

/**
 * The other handheld of the live tests, a VM of its own on its own device root and the same air.
 * It offers an RFCOMM and an L2CAP echo service and prints "ready <channel> <psm>"; then, told
 * "connect <address> <channel> <psm>" on its standard input, it connects to those services,
 * greets them and prints what comes back ("got rfcomm: ...", "got l2cap: ...").
 */
public class LivePeer {
  static void say(String line) {
    synchronized (System.out) {
      System.out.println(line);
      System.out.flush();
    }
  }

  public static void main(String[] args) throws Exception {
    BlueZ.hciOpenDevice(0, new ClassResolver(), false);
    UUID serial = new UUID(0x1101);
    LocalServiceRecord rfcomm = new LocalServiceRecord(LocalServiceRecord.RFCOMM, 0, new UUID[] {serial}, "Live echo");
    LocalServiceRecord l2cap = new LocalServiceRecord(LocalServiceRecord.L2CAP, 0, new UUID[] {serial}, "Live packets");
    final long rfcommService = BlueZ.createService(rfcomm, 0);
    final long l2capService = BlueZ.createService(l2cap, 0);
    // Every connection made to us echoes what it receives; outgoing ones report it.
    BlueZ.listener = new BlueZ.Listener() {
      public int newData(byte[] data, long handle) {
        synchronized (outgoing) {
          if (outgoing.containsKey(handle)) {
            say("got " + outgoing.get(handle) + ": " + new String(data, StandardCharsets.ISO_8859_1));
            return 1;
          }
        }
        try {
          BlueZ.writeBytes(handle, data, 0, data.length);
        } catch (BlueZException e) {
          say("echo failed: " + e.getMessage());
        }
        return 1;
      }
    };
    Thread acceptRfcomm = new Thread(() -> {
      try {
        while (BlueZ.registerService(rfcommService, 0, false, false, false) != 0) {}
      } catch (BlueZException e) {
        say("registerService: " + e.getMessage());
      }
    });
    Thread acceptL2cap = new Thread(() -> {
      try {
        while (BlueZ.registerL2CAPService(l2capService, 0, false, false, false, 0, 0) != 0) {}
      } catch (BlueZException e) {
        say("registerL2CAPService: " + e.getMessage());
      }
    });
    acceptRfcomm.setDaemon(true);
    acceptL2cap.setDaemon(true);
    acceptRfcomm.start();
    acceptL2cap.start();
    say("ready " + rfcomm.getChannelNumber() + " " + l2cap.getChannelNumber());
    BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
    for (String line; (line = in.readLine()) != null;) {
      String[] words = line.split(" ");
      if (words[0].equals("connect")) {
        try {
          long r = BlueZ.openRFCommNative(words[1], Integer.parseInt(words[2]), false, false, false, 20000, 0);
          synchronized (outgoing) {
            outgoing.put(r, "rfcomm");
          }
          BlueZ.writeBytes(r, "child on rfcomm".getBytes(StandardCharsets.ISO_8859_1), 0, 15);
          L2CAPConnParam p = BlueZ.openL2CAPNative(words[1], Integer.parseInt(words[3]), false, false, false, 672, 672, 20000);
          synchronized (outgoing) {
            outgoing.put(p.handle, "l2cap");
          }
          BlueZ.writeBytes(p.handle, "child on l2cap".getBytes(StandardCharsets.ISO_8859_1), 0, 14);
        } catch (BlueZException e) {
          say("connect failed: " + e.getMessage());
        }
      } else if (words[0].equals("quit")) {
        break;
      }
    }
    BlueZ.disposeLocalRecord(rfcommService);
    BlueZ.disposeLocalRecord(l2capService);
    say("bye");
    System.exit(0);
  }

  static final java.util.Map<Long, String> outgoing = new java.util.HashMap<Long, String>();
}

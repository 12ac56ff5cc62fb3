package de.brelna.bluetooth.stack;

import java.io.File;
import java.io.FileOutputStream;
import java.nio.charset.StandardCharsets;
import vork.radio.AirControl;

/** The desktop back end over the simulated air, opened once for the whole run. */
final class Desk {
  static {
    System.setProperty("de.brelna.bluetooth.library", "brelnaBTMS");
  }

  static final String LOCAL = "local 00:0B:0D:00:00:01 \"Desk PC\"\n";
  private static boolean opened;

  private Desk() {}

  static void set(String text) {
    int problems = AirControl.configure(LOCAL + text);
    if (problems != 0) throw new IllegalArgumentException(problems + " unreadable air lines in:\n" + text);
  }

  static synchronized void open() throws BlueZException {
    if (opened) return;
    settings(0, 0);
    set("");
    if (BlueZ.hciOpenDevice(0, new ClassResolver(), true) != 1) throw new AssertionError("hciOpenDevice");
    opened = true;
  }

  /** The simulated device's Bluetooth settings: which security options the air refuses, and discoverability. */
  static void settings(int refuseSecurity, int discoverable) {
    String text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Substitute\\Bluetooth]\n"
        + String.format("\"RefuseSecurity\"=dword:%08x\n\"Discoverable\"=dword:%08x\n\"ClassOfDevice\"=dword:0002010c\n",
            refuseSecurity, discoverable);
    File file = new File(System.getenv("VORK_DEVICE_ROOT"), "registry.reg");
    file.getParentFile().mkdirs();
    try {
      File temporary = new File(file.getPath() + ".new");
      try (FileOutputStream out = new FileOutputStream(temporary)) {
        out.write(text.getBytes(StandardCharsets.UTF_8));
      }
      // A new file each time, so the registry sees the change whatever the clock's granularity.
      if (!temporary.renameTo(file)) throw new AssertionError("registry not written");
    } catch (java.io.IOException e) {
      throw new AssertionError(e);
    }
  }

  static long counter(String what) {
    return AirControl.counter(what);
  }
}

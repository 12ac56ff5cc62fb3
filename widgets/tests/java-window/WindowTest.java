package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.zel.hvl.eswt.OS;
import com.zel.hvl.r7tx.CallbackPeer;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.function.BooleanSupplier;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * The application in the device's window on a real display server: xdotool moves the host's
 * mouse and types on the host's keyboard, and the controls' Java peers see what a person did.
 * The device's screen is shown twice its size, so device pixel (x, y) is window pixel
 * (2x + 1, 2y + 1). The shell's client area starts at device (0, 30).
 */
class WindowTest extends ControlFixture {
  String window;

  WindowTest() {
    super(CallbackPeer.BUTTON_CLICK, CallbackPeer.TEXT_CHANGED, CallbackPeer.SCROLL);
  }

  static String run(String... command) throws Exception {
    Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
    String output = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8).trim();
    assertTrue(process.waitFor(30, TimeUnit.SECONDS));
    assertEquals(0, process.exitValue(), String.join(" ", command) + ": " + output);
    return output;
  }

  /** The device's window of a process, once it is on the screen. */
  static String windowOf(long pid) throws Exception {
    String found = run("xdotool", "search", "--sync", "--onlyvisible", "--pid", Long.toString(pid));
    return found.split("\\s+")[0];
  }

  @BeforeEach
  void findWindow() throws Exception {
    pump();
    window = windowOf(ProcessHandle.current().pid());
  }

  /** The shell's client point (x, y) in the window. */
  String[] at(int x, int y) {
    return new String[] {Integer.toString(2 * x + 1), Integer.toString(2 * (30 + y) + 1)};
  }

  void xdotool(String... words) throws Exception {
    List<String> command = new ArrayList<>();
    command.add("xdotool");
    command.addAll(List.of(words));
    run(command.toArray(new String[0]));
  }

  void pumpUntil(BooleanSupplier done) throws Exception {
    long until = System.nanoTime() + TimeUnit.SECONDS.toNanos(5);
    while (!done.getAsBoolean() && System.nanoTime() < until) {
      pump();
      Thread.sleep(5);
    }
    pump();
  }

  void click(int x, int y) throws Exception {
    String[] p = at(x, y);
    xdotool("mousemove", "--window", window, p[0], p[1], "click", "1");
  }

  @Test
  void aClickOnAPushButtonReachesItsPeerAsASelection() throws Exception {
    place(OS.PushButton_New(shell, 0), "push", 10, 10, 80, 24);
    click(40, 20);
    pumpUntil(() -> events.contains("push clicked"));
    assertEquals(List.of("push clicked"), events);
  }

  @Test
  void typingIntoATextFieldReadsBack() throws Exception {
    int field = place(OS.TextField_New(shell, 0), "field", 10, 10, 150, 20);
    click(50, 18);
    pumpUntil(() -> Probe.hasFocus(field));
    assertTrue(Probe.hasFocus(field), "the tap gives the field the focus");
    xdotool("type", "--delay", "30", "42");
    pumpUntil(() -> "42".equals(OS.AbstractTextComponent_GetText(field)));
    assertEquals("42", OS.AbstractTextComponent_GetText(field), events.toString());
    assertEquals(List.of("field modified", "field modified"), events);
  }

  @Test
  void draggingAScrollBarsThumbChangesItsValue() throws Exception {
    int composite = place(OS.Composite_New(shell, 0), "composite", 0, 0, 200, 200);
    int bar = place(OS.Scrollbar_New(composite), "bar", 180, 0, 13, 150);
    assertEquals(0, OS.Adjustable_GetValue(bar));
    // The thumb lies just below the top arrow; it is dragged down the bar.
    String[] from = at(185, 16), middle = at(185, 60), to = at(185, 140);
    xdotool("mousemove", "--window", window, from[0], from[1], "mousedown", "1", "sleep", "0.1",
        "mousemove", "--window", window, middle[0], middle[1], "sleep", "0.1",
        "mousemove", "--window", window, to[0], to[1], "sleep", "0.1", "mouseup", "1");
    pumpUntil(() -> !events.isEmpty() && OS.Adjustable_GetValue(bar) > 0);
    assertTrue(OS.Adjustable_GetValue(bar) > 50, events.toString());
    assertTrue(events.contains("bar scroll " + OS.Adjustable_GetValue(bar) + " 4"), events.toString());
  }

  private static String location(Class<?> type) throws Exception {
    return Paths.get(type.getProtectionDomain().getCodeSource().getLocation().toURI()).toString();
  }

  @Test
  void closingTheWindowEndsTheApplicationWithExitZero() throws Exception {
    String java = Paths.get(System.getProperty("java.home"), "bin", "java").toString();
    String classPath = location(WindowMain.class) + File.pathSeparator + location(Probe.class)
        + File.pathSeparator + location(OS.class);
    Process child = new ProcessBuilder(java, "-Xcheck:jni",
        "-Djava.library.path=" + System.getProperty("java.library.path"), "-cp", classPath,
        WindowMain.class.getName()).redirectErrorStream(true).start();
    String childWindow = windowOf(child.pid());
    run(System.getenv("VORK_CLOSE_WINDOW"), childWindow);
    assertTrue(child.waitFor(30, TimeUnit.SECONDS));
    String output = new String(child.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    assertEquals(0, child.exitValue(), output);
    assertTrue(output.endsWith("closed\n"), output);
  }
}

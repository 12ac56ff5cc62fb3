package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.zel.hvl.eswt.OS;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Paths;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;

/** The clipboard, system cursors and the screen device queries. */
class ServicesTest extends GraphicsFixture {
  @Override
  int screenDepth() {
    return 16;
  }

  /** The screen as the other tests expect it, after the tests that change it. */
  @AfterEach
  void restoreScreen() {
    Probe.setScreen(240, 320, 16, 96);
  }

  private static String location(Class<?> type) throws Exception {
    return Paths.get(type.getProtectionDomain().getCodeSource().getLocation().toURI()).toString();
  }

  /** Runs ClipboardMain in a second JVM on the same device and answers what it printed. */
  private static String otherProcess(String... args) throws Exception {
    String java = Paths.get(System.getProperty("java.home"), "bin", "java").toString();
    String classPath = location(ClipboardMain.class) + File.pathSeparator + location(OS.class);
    List<String> command = new java.util.ArrayList<>(List.of(java));
    // The JNI checker's options of this run, so the second VM's warnings fail it too.
    command.addAll(List.of(System.getenv().getOrDefault("VORK_JVM_CHECK_OPTIONS", "-Xcheck:jni").trim().split(" +")));
    command.addAll(List.of("-Djava.library.path=" + System.getProperty("java.library.path"), "-cp", classPath,
        ClipboardMain.class.getName()));
    command.addAll(List.of(args));
    Process child = new ProcessBuilder(command).redirectErrorStream(true).start();
    String output = new String(child.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    assertTrue(child.waitFor(60, TimeUnit.SECONDS));
    assertEquals(0, child.exitValue(), output);
    return output;
  }

  @Test
  void clipboardTextIsSharedByTheDevicesProcesses() throws Exception {
    OS.Clipboard_SetText("Plot 7 \u00e9t\u00e9 \u2713");
    assertEquals("Plot 7 \u00e9t\u00e9 \u2713", OS.Clipboard_GetText(0, 0));
    assertEquals("[Plot 7 \u00e9t\u00e9 \u2713]", otherProcess());
    otherProcess("from the other one");
    assertEquals("from the other one", OS.Clipboard_GetText(0, 0));
    OS.Clipboard_SetText("");
    assertEquals("", OS.Clipboard_GetText(0, 0));
    assertEquals(List.of(), recorder.calls);
  }

  @Test
  void anEmptyClipboardGivesNullWithoutAnError() throws Exception {
    java.nio.file.Path root = Paths.get(System.getenv("VORK_DEVICE_ROOT"));
    java.nio.file.Files.deleteIfExists(root.resolve("clipboard.dat"));
    assertNull(OS.Clipboard_GetText(0, 0));
    assertEquals(List.of(), recorder.calls);
  }

  @Test
  void cursorTypesGiveTheirSystemCursors() {
    int[][] cases = {
      {0, 0}, {1, 32512}, {2, 32515}, {3, 32513}, {4, 32514}, {5, 32645}, {7, 32645}, {6, 32644}, {8, 32644},
      {9, 32643}, {11, 32643}, {10, 32642}, {12, 32642}, {13, 32649}, {14, 0}, {-1, 0},
    };
    for (int[] c : cases) {
      int cursor = OS.Cursor_New(0, c[0]);
      assertEquals(c[1] == 0 ? 0 : Probe.systemCursor(c[1]), cursor, "type " + c[0]);
      OS.Cursor_Dispose(cursor);
    }
    assertEquals(List.of(), recorder.calls);
  }

  @Test
  void deviceQueriesReadTheScreen() {
    Probe.setScreen(240, 320, 16, 96);
    assertArrayEquals(new int[] {0, 0, 240, 320}, com.zel.hvl.r7tx.OS.Device_GetBounds(0));
    assertArrayEquals(new int[] {96, 96}, OS.Device_GetDPI(0));
    assertEquals(16, OS.Device_GetDepth(0));
    assertTrue(OS.Device_IsDirect(0));
    assertArrayEquals(new int[] {0xF800, 0x07E0, 0x001F, 0}, OS.Device_GetDirectPaletteMasks(0));
    assertEquals(0, OS.Device_GetAvailableAcceleratedMemory(0));

    Probe.setScreen(480, 640, 32, 192);
    assertArrayEquals(new int[] {0, 0, 480, 640}, com.zel.hvl.r7tx.OS.Device_GetBounds(0));
    assertArrayEquals(new int[] {192, 192}, OS.Device_GetDPI(0));
    assertArrayEquals(new int[] {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, OS.Device_GetDirectPaletteMasks(0));

    Probe.setScreen(240, 320, 24, 96);
    assertEquals(24, OS.Device_GetDepth(0));
    assertArrayEquals(new int[] {0xFF0000, 0xFF00, 0xFF, 0}, OS.Device_GetDirectPaletteMasks(0));
    assertEquals(List.of(), recorder.calls);

    OS.Device_CopyArea(0, 1, 2, 3, 4, 5);
    assertEquals(1, recorder.calls.size());
    assertTrue(recorder.calls.get(0).startsWith("Device_CopyArea|-1|"), recorder.calls.toString());
  }

  @Test
  void typefacesAreTheInstalledFontFilesFaces() {
    List<String> scalable = List.of(com.zel.hvl.r7tx.OS.Device_GetTypefaces(0, true));
    // One entry per face file: the sans family has its regular, bold, oblique, ... faces.
    assertTrue(scalable.contains("DejaVu Sans"), scalable.toString());
    assertTrue(scalable.stream().filter("DejaVu Sans"::equals).count() > 1, scalable.toString());
    // No raster fonts are installed.
    assertEquals(0, com.zel.hvl.r7tx.OS.Device_GetTypefaces(0, false).length);
    assertEquals(List.of(), recorder.calls);
  }

  @Test
  void aDirectScreenHasNoSystemPalette() {
    byte[] red = {7, 7}, green = {7, 7}, blue = {7, 7};
    OS.Device_GetIndexedPalette(0, red, green, blue);
    assertEquals(List.of("Device_GetIndexedPalette|-3|Unable to retrieve system palette entries"), recorder.calls);
    assertArrayEquals(new byte[] {7, 7}, red);
  }
}

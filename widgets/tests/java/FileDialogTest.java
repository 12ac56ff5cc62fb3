package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.zel.hvl.eswt.OS;
import com.zel.hvl.r7tx.CallbackPeer;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/** The file dialog: a real modal window over the device's folders, driven from another thread. */
class FileDialogTest {
  static final int SAVE = 0x2000;
  static final int MULTIPLE = 0x800000;

  private final Recorder recorder = new Recorder();
  private int display;
  private int shell;

  @BeforeEach
  void setUp() throws Exception {
    com.zel.hvl.r7tx.OS.hvlErrorHandler = recorder;
    Probe.setScreen(240, 320, 16, 96);
    Path root = Paths.get(System.getenv("VORK_DEVICE_ROOT"));
    Path field = root.resolve("Field");
    Files.createDirectories(field.resolve("Sub"));
    Files.writeString(field.resolve("a.txt"), "a");
    Files.writeString(field.resolve("b.txt"), "b");
    display = com.zel.hvl.r7tx.OS.Display_New();
    com.zel.hvl.r7tx.OS.Display_InitCallbacks(display, new Object());
    CallbackPeer.registerAll(display);
    shell = com.zel.hvl.r7tx.OS.Shell_New(display, 0x20);
    assertNotEquals(0, shell);
    com.zel.hvl.r7tx.OS.Shell_SetText(shell, "Survey");
    // Whatever an earlier display left in this thread's queue (its quit) goes first.
    while (com.zel.hvl.r7tx.OS.Display_ReadAndDispatch(display)) {}
  }

  @AfterEach
  void tearDown() {
    com.zel.hvl.r7tx.OS.Widget_Dispose(shell);
    com.zel.hvl.r7tx.OS.Device_Dispose(display);
    com.zel.hvl.r7tx.OS.hvlErrorHandler = null;
    assertEquals(List.of(), recorder.calls);
  }

  int dialog(int style) {
    int d = OS.FileDialog_New(shell, style);
    assertNotEquals(0, d);
    return d;
  }

  @Test
  void pickingAFileGivesTheFolderWithItsBackslashAndTheName() {
    int d = dialog(0);
    OS.FileDialog_SetFilterPath(d, "\\Field");
    OS.FileDialog_SetFileName(d, "notes/old.txt");
    OS.FileDialog_SetTitle(d, "Pick a file");
    MenuProbe.startDialogAction("type:a.txt");
    assertTrue(OS.FileDialog_Open(d));
    String seen = MenuProbe.finishDialogAction();
    // The title, the stored name with backslashes, the folder and its listing.
    assertEquals("Pick a file|notes\\old.txt|\\Field\\|[..]|[Sub]|a.txt|b.txt", seen);
    assertEquals("\\Field\\", OS.FileDialog_GetFilterPath(d));
    assertArrayEquals(new String[] {"a.txt"}, OS.FileDialog_GetFileNames(d));
    // The shell's caption came back.
    assertEquals("Survey", ShellProbe.text(shell));
    com.zel.hvl.r7tx.OS.Widget_Dispose(d);
  }

  @Test
  void cancellingKeepsTheStoredStrings() {
    int d = dialog(0);
    assertNull(OS.FileDialog_GetFilterPath(d));
    assertArrayEquals(new String[] {}, OS.FileDialog_GetFileNames(d));
    OS.FileDialog_SetFilterPath(d, "\\Field");
    MenuProbe.startDialogAction("cancel");
    assertFalse(OS.FileDialog_Open(d));
    MenuProbe.finishDialogAction();
    assertEquals("\\Field", OS.FileDialog_GetFilterPath(d));
    assertArrayEquals(new String[] {}, OS.FileDialog_GetFileNames(d));
    com.zel.hvl.r7tx.OS.Widget_Dispose(d);
  }

  @Test
  void multipleSelectionGivesEveryName() {
    int d = dialog(MULTIPLE);
    OS.FileDialog_SetFilterPath(d, "\\Field");
    MenuProbe.startDialogAction("select:2,3");
    assertTrue(OS.FileDialog_Open(d));
    MenuProbe.finishDialogAction();
    assertEquals("\\Field\\", OS.FileDialog_GetFilterPath(d));
    assertArrayEquals(new String[] {"a.txt", "b.txt"}, OS.FileDialog_GetFileNames(d));
    com.zel.hvl.r7tx.OS.Widget_Dispose(d);
  }

  @Test
  void aSaveDialogTakesANewNameAndABadStoredNameIsDropped() {
    int d = dialog(SAVE);
    OS.FileDialog_SetFilterPath(d, "\\Field");
    OS.FileDialog_SetFileName(d, "what?.txt");  // refused by the system: shown again empty
    MenuProbe.startDialogAction("type:new.csv");
    assertTrue(OS.FileDialog_Open(d));
    assertTrue(MenuProbe.finishDialogAction().startsWith("Save As||\\Field\\|"));
    assertEquals("\\Field\\", OS.FileDialog_GetFilterPath(d));
    assertArrayEquals(new String[] {"new.csv"}, OS.FileDialog_GetFileNames(d));
    com.zel.hvl.r7tx.OS.Widget_Dispose(d);
  }

  @Test
  void openedFromAnotherThreadTheDialogRunsOnItsOwnThread() throws Exception {
    int d = dialog(0);
    OS.FileDialog_SetFilterPath(d, "\\Field");
    boolean[] answer = new boolean[1];
    MenuProbe.startDialogAction("control:b.txt");
    Thread caller = new Thread(() -> answer[0] = OS.FileDialog_Open(d));
    caller.start();
    // The user-interface thread goes on handling its messages meanwhile (the dialog's thread
    // asks it to disable the owner and change its caption).
    long end = System.currentTimeMillis() + 30000;
    while (caller.isAlive() && System.currentTimeMillis() < end) {
      while (com.zel.hvl.r7tx.OS.Display_ReadAndDispatch(display)) {}
      caller.join(5);
    }
    assertFalse(caller.isAlive());
    MenuProbe.finishDialogAction();
    assertTrue(answer[0]);
    assertArrayEquals(new String[] {"b.txt"}, OS.FileDialog_GetFileNames(d));
    com.zel.hvl.r7tx.OS.Widget_Dispose(d);
  }

  @Test
  void theControlInterfaceTakesPathsAndCancels() {
    int d = dialog(0);
    OS.FileDialog_SetFilterPath(d, "\\Field");
    MenuProbe.startDialogAction("control:-");
    assertFalse(OS.FileDialog_Open(d));
    MenuProbe.finishDialogAction();
    // A device path typed as the name, with forward slashes, is taken whole.
    OS.FileDialog_SetFilterPath(d, "\\");
    MenuProbe.startDialogAction("control:/Field/b.txt");
    assertTrue(OS.FileDialog_Open(d));
    MenuProbe.finishDialogAction();
    assertEquals("\\Field\\", OS.FileDialog_GetFilterPath(d));
    assertArrayEquals(new String[] {"b.txt"}, OS.FileDialog_GetFileNames(d));
    com.zel.hvl.r7tx.OS.Widget_Dispose(d);
  }
}

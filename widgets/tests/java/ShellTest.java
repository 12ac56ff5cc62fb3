package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.zel.hvl.eswt.OS;
import com.zel.hvl.r7tx.CallbackPeer;
import java.util.List;
import org.junit.jupiter.api.Test;

/** Shells: creation, maximising, window events, bounds, styles and modal handling. */
class ShellTest extends ControlFixture {
  static final int GWL_EXSTYLE = -20;
  static final int WS_POPUP = 0x80000000;
  static final int WS_CAPTION = 0xC00000;
  static final int WS_BORDER = 0x800000;
  static final int WS_SYSMENU = 0x80000;
  static final int WS_THICKFRAME = 0x40000;
  static final int WS_CHILD = 0x40000000;
  static final int WM_SIZE = 0x5;
  static final int WM_ACTIVATE = 0x6;
  static final int TITLE = 0x20;
  static final int MODAL = 0x40;
  static final int BORDER = 0x800;

  @Override
  void prepareDevice() {
    ShellProbe.setWorkArea(0, 26, 240, 294);
  }

  @Override
  void restoreDevice() {
    ShellProbe.setWorkArea(0, 26, 240, 320);
  }

  /** Each test makes its own shells, disposed of as the fixture's widgets. */
  @Override
  int openShell() {
    return 0;
  }

  @Override
  void populate() {}

  int shell(int style) {
    return keep(com.zel.hvl.r7tx.OS.Shell_New(display, style));
  }

  int child(int parent, int style) {
    return keep(OS.Shell_NewChild(parent, style));
  }

  void attach(int widget, String name) {
    com.zel.hvl.r7tx.OS.Widget_SetData(widget, new EventPeer(
        name, events, CallbackPeer.WINDOW_EVENT, CallbackPeer.SHELL_RESIZED, CallbackPeer.SHELL_MOVED));
  }

  @Test
  void aTopLevelShellCoversTheWorkAreaAndStaysThere() {
    for (int style : new int[] {0, TITLE, BORDER, TITLE | BORDER | 0x1}) {
      int s = shell(style);
      assertArrayEquals(new int[] {0, 26, 240, 268}, com.zel.hvl.r7tx.OS.Control_GetBounds(s), "style " + style);
      com.zel.hvl.r7tx.OS.Shell_SetMaximized(s, false);
      assertArrayEquals(new int[] {0, 26, 240, 268}, com.zel.hvl.r7tx.OS.Control_GetBounds(s));
      // Created hidden: Java shows it.
      assertEquals(0, Probe.windowLong(s, GWL_STYLE) & 0x10000000);
    }
    // A changed work area is taken up by maximising again.
    int s = widgets.get(0);
    ShellProbe.setWorkArea(10, 30, 200, 250);
    com.zel.hvl.r7tx.OS.Shell_SetMaximized(s, true);
    assertArrayEquals(new int[] {10, 30, 190, 220}, com.zel.hvl.r7tx.OS.Control_GetBounds(s));
  }

  @Test
  void styleBitsGiveTheWindowStyles() {
    int plain = shell(0);
    int styled = shell(TITLE | 0x1);
    int bordered = shell(BORDER);
    int owned = child(plain, TITLE | BORDER);
    int plainStyle = Probe.windowLong(plain, GWL_STYLE);
    assertEquals(0, plainStyle & (WS_CAPTION | WS_POPUP | WS_SYSMENU | WS_CHILD));
    int styledStyle = Probe.windowLong(styled, GWL_STYLE);
    assertEquals(WS_CAPTION | WS_SYSMENU, styledStyle & (WS_CAPTION | WS_SYSMENU));
    // Maximising a bordered top-level shell takes its border and edges away.
    assertEquals(0, Probe.windowLong(bordered, GWL_STYLE) & WS_BORDER);
    assertEquals(0, Probe.windowLong(bordered, GWL_EXSTYLE) & 0x20300);
    int ownedStyle = Probe.windowLong(owned, GWL_STYLE);
    assertEquals(WS_POPUP | WS_CAPTION | WS_BORDER, ownedStyle & (WS_POPUP | WS_CAPTION | WS_BORDER | WS_CHILD));
    assertEquals(1, Probe.windowLong(owned, GWL_EXSTYLE) & 1);  // modal frame
    assertEquals(Probe.window(plain), ShellProbe.owner(owned));

    // Only owned shells take a sizing frame.
    OS.Shell_SetResizable(owned, true);
    assertEquals(WS_THICKFRAME, Probe.windowLong(owned, GWL_STYLE) & WS_THICKFRAME);
    OS.Shell_SetResizable(owned, false);
    assertEquals(0, Probe.windowLong(owned, GWL_STYLE) & WS_THICKFRAME);
    OS.Shell_SetResizable(plain, true);
    assertEquals(0, Probe.windowLong(plain, GWL_STYLE) & WS_THICKFRAME);

    com.zel.hvl.r7tx.OS.Shell_SetText(styled, "Field notes");
    assertEquals("Field notes", ShellProbe.text(styled));
    OS.Shell_SetMinimized(styled, true);
    OS.Shell_SetImage(styled, 0);
    assertFalse(OS.Shell_GetMinimized(styled));
  }

  @Test
  void windowEventsReachJava() {
    int s = shell(TITLE);
    attach(s, "s");
    Probe.send(s, WM_SIZE, 1, 0);  // minimised: no size callback
    Probe.send(s, WM_ACTIVATE, 0x10001, 0);  // activated while minimised: nothing
    Probe.send(s, WM_ACTIVATE, 1, 0);
    Probe.send(s, WM_ACTIVATE, 0, 0);
    Probe.send(s, WM_SIZE, 2, 0);
    assertEquals(List.of("s window 203", "s window 205", "s window 206", "s resized 240 268"), events);
    events.clear();
    com.zel.hvl.r7tx.OS.Control_SetVisible(s, true);
    pump();
    assertTrue(events.stream().noneMatch(e -> e.contains("window 203")), events.toString());
  }

  @Test
  void setBoundsMovesOnlyOwnedShellsButAlwaysReports() {
    int top = shell(0);
    int owned = child(top, TITLE);
    attach(top, "top");
    attach(owned, "owned");
    com.zel.hvl.r7tx.OS.Control_SetBounds(top, 5, 6, 50, 60);
    assertArrayEquals(new int[] {0, 26, 240, 268}, com.zel.hvl.r7tx.OS.Control_GetBounds(top));
    assertEquals(List.of("top resized 240 268", "top moved 0 26"), events);
    events.clear();
    com.zel.hvl.r7tx.OS.Control_SetBounds(owned, 20, 40, 100, 80);
    assertArrayEquals(new int[] {20, 40, 100, 80}, com.zel.hvl.r7tx.OS.Control_GetBounds(owned));
    assertTrue(events.containsAll(List.of("owned resized 100 80", "owned moved 20 40")), events.toString());
    assertEquals("owned moved 20 40", events.get(events.size() - 1));
    assertArrayEquals(new int[] {0, 0}, OS.Control_GetMinimumSize(owned));
  }

  @Test
  void aShownModalShellDisablesTheOthersUntilHidden() {
    int main = shell(0);
    int other = shell(0);
    com.zel.hvl.r7tx.OS.Control_SetVisible(main, true);
    int dialog = child(main, TITLE | MODAL);
    int inner = child(dialog, TITLE);
    com.zel.hvl.r7tx.OS.Control_SetVisible(dialog, true);
    assertFalse(ShellProbe.enabled(main));
    assertFalse(ShellProbe.enabled(other));
    assertTrue(ShellProbe.enabled(dialog));
    assertTrue(ShellProbe.enabled(inner));

    // Enabling a shell below the modal one waits for the modal one to go.
    OS.Control_SetEnabled(other, true);
    assertFalse(ShellProbe.enabled(other));
    // A shell made meanwhile outside the modal one starts disabled.
    int late = shell(0);
    assertFalse(ShellProbe.enabled(late));
    // Java disabling one of the modal shell's own family is obeyed.
    OS.Control_SetEnabled(inner, false);
    assertFalse(ShellProbe.enabled(inner));
    OS.Control_SetEnabled(inner, true);
    assertTrue(ShellProbe.enabled(inner));

    com.zel.hvl.r7tx.OS.Control_SetVisible(dialog, false);
    assertTrue(ShellProbe.enabled(main));
    assertTrue(ShellProbe.enabled(other));
    assertTrue(ShellProbe.enabled(late));

    // A shell Java disabled stays out of the modal bookkeeping: hiding the next modal shell
    // does not enable it again.
    OS.Control_SetEnabled(other, false);
    com.zel.hvl.r7tx.OS.Control_SetVisible(dialog, true);
    com.zel.hvl.r7tx.OS.Control_SetVisible(dialog, false);
    assertFalse(ShellProbe.enabled(other));
    assertTrue(ShellProbe.enabled(main));
  }

  @Test
  void disposingAModalShellWhileShownLeavesOthersAsTheyAre() {
    int main = shell(0);
    int dialog = child(main, MODAL);
    com.zel.hvl.r7tx.OS.Control_SetVisible(dialog, true);
    assertFalse(ShellProbe.enabled(main));
    com.zel.hvl.r7tx.OS.Control_SetVisible(dialog, false);
    com.zel.hvl.r7tx.OS.Widget_Dispose(dialog);
    widgets.remove(Integer.valueOf(dialog));
    pump();
    assertTrue(ShellProbe.enabled(main));
  }

  @Test
  void aShellAskedForOnAnotherThreadIsMadeOnTheUserInterfaceThread() {
    int main = shell(0);
    ShellProbe.startNewShell(display, main, TITLE);
    com.zel.hvl.r7tx.OS.Display_Sleep(display);
    pump();
    int made = ShellProbe.finishNewShell();
    assertTrue(made > 0 || made < -1000, "made " + made);
    widgets.add(made);
    assertTrue(ShellProbe.madeOnThread(made));
    assertEquals(Probe.window(main), ShellProbe.owner(made));
  }
}

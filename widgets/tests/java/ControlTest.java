package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.zel.hvl.eswt.OS;
import com.zel.hvl.r7tx.CallbackPeer;
import java.util.List;
import org.junit.jupiter.api.Test;

/** The control base: creation, z-order, bounds, painting, erasing, colours, cursors, focus. */
class ControlTest extends ControlFixture {
  static final int WS_CHILD = 0x40000000;
  static final int WS_VISIBLE = 0x10000000;
  static final int CONTROL_STYLE = 0x46010000;  // child, clip siblings, clip children, tab stop

  ControlTest() {
    super(CallbackPeer.WINDOW_EVENT, CallbackPeer.FOCUS, CallbackPeer.PAINT);
  }

  @Override
  void populate() {
    pump();
    attach(shell, "shell");
  }

  void attach(int widget, String name) {
    com.zel.hvl.r7tx.OS.Widget_SetData(widget, peer(name));
  }

  int control(int parent, int x, int y, int width, int height) {
    int c = keep(Probe.newControl(parent, "ProbeCounting", CONTROL_STYLE | WS_VISIBLE, 0));
    com.zel.hvl.r7tx.OS.Control_SetBounds(c, x, y, width, height);
    return c;
  }

  /** The test's control at (10, 20), 50 x 30, once painted, its callbacks noted from then on as "c". */
  int paintedNotedControl() {
    int c = control(shell, 10, 20, 50, 30);
    pump();
    attach(c, "c");
    return c;
  }

  /** Gives the control a new red colour as its background, then pumps; the colour's handle. */
  int setRedBackground(int c) {
    int red = com.zel.hvl.r7tx.OS.Color_New(display, 255, 0, 0);
    OS.Control_SetBackground(c, red);
    pump();
    return red;
  }

  /** Puts the control's default background back, pumps, and disposes of the colour it had. */
  void clearBackground(int c, int colour) {
    OS.Control_SetBackground(c, 0);
    pump();
    com.zel.hvl.r7tx.OS.Color_Dispose(colour);
  }

  @Test
  void laterControlsLieBelowAndMoveAboveAndBelowKeepToSiblings() {
    int first = control(shell, 0, 0, 20, 20);
    int second = control(shell, 0, 0, 20, 20);
    int third = control(shell, 0, 0, 20, 20);
    int w1 = Probe.window(first), w2 = Probe.window(second), w3 = Probe.window(third);
    assertArrayEquals(new int[] {w1, w2, w3}, Probe.zOrder(shell));

    OS.Control_MoveAbove(third, first);  // directly above the first: the top
    assertArrayEquals(new int[] {w3, w1, w2}, Probe.zOrder(shell));
    OS.Control_MoveAbove(second, first);  // between the third and the first
    assertArrayEquals(new int[] {w3, w2, w1}, Probe.zOrder(shell));
    OS.Control_MoveBelow(third, first);
    assertArrayEquals(new int[] {w2, w1, w3}, Probe.zOrder(shell));
    OS.Control_MoveBelow(second, 0);
    assertArrayEquals(new int[] {w1, w3, w2}, Probe.zOrder(shell));
    OS.Control_MoveAbove(second, 0);
    assertArrayEquals(new int[] {w2, w1, w3}, Probe.zOrder(shell));

    // Itself, or a control of another parent: nothing changes.
    int inner = control(first, 0, 0, 5, 5);
    for (int other : new int[] {second, inner}) {
      OS.Control_MoveAbove(second, other);
      OS.Control_MoveBelow(second, other);
      assertArrayEquals(new int[] {w2, w1, w3}, Probe.zOrder(shell));
    }
  }

  @Test
  void aControlAskedForOnAnotherThreadIsMadeOnTheUserInterfaceThread() {
    Probe.startCreate(shell);
    // The creating thread waits in its send until this loop handles it.
    com.zel.hvl.r7tx.OS.Display_Sleep(display);
    pump();
    int made = Probe.finishCreate();
    assertNotEquals(0, made);
    widgets.add(made);
    com.zel.hvl.r7tx.OS.Control_SetBounds(made, 4, 5, 6, 7);
    assertArrayEquals(new int[] {4, 5, 6, 7}, com.zel.hvl.r7tx.OS.Control_GetBounds(made));
  }

  @Test
  void boundsAreInTheParentsClientAreaAndAShellsOnTheScreen() {
    int c = control(shell, 10, 20, 50, 30);
    assertArrayEquals(new int[] {10, 20, 50, 30}, com.zel.hvl.r7tx.OS.Control_GetBounds(c));
    int inner = control(c, 1, 2, 3, 4);
    assertArrayEquals(new int[] {1, 2, 3, 4}, com.zel.hvl.r7tx.OS.Control_GetBounds(inner));
    assertArrayEquals(new int[] {0, 30, 200, 200}, com.zel.hvl.r7tx.OS.Control_GetBounds(shell));
    assertArrayEquals(new int[] {0, 0}, OS.Control_GetMinimumSize(c));
    assertFalse(OS.Control_InheritsBackground(c));
    assertTrue(OS.Control_InheritsBackground(shell));
  }

  @Test
  void closeIsOnlyReportedAndTheWindowStays() {
    int c = control(shell, 10, 20, 50, 30);
    attach(c, "c");
    assertEquals(0, Probe.send(c, 0x10, 0, 0));  // WM_CLOSE
    assertEquals(List.of("c window 201"), events);
    assertArrayEquals(new int[] {10, 20, 50, 30}, com.zel.hvl.r7tx.OS.Control_GetBounds(c));
  }

  @Test
  void coloursComeBackAsRgbAndDefaultToTheSystemColours() {
    int c = control(shell, 10, 20, 50, 30);
    int buttonFace = OS.Display_GetSystemColor(display, 17);
    int expected = (OS.Color_GetRed(buttonFace) << 16) | (OS.Color_GetGreen(buttonFace) << 8) | OS.Color_GetBlue(buttonFace);
    assertEquals(expected, OS.Control_GetBackgroundRGB(c));
    assertEquals(0, OS.Control_GetForegroundRGB(c));  // window text: black

    int red = com.zel.hvl.r7tx.OS.Color_New(display, 255, 0, 0);
    int blue = com.zel.hvl.r7tx.OS.Color_New(display, 0, 0, 255);
    OS.Control_SetBackground(c, red);
    OS.Control_SetForeground(c, blue);
    assertEquals(0x00FF0000, OS.Control_GetBackgroundRGB(c));
    assertEquals(0x000000FF, OS.Control_GetForegroundRGB(c));
    OS.Control_SetBackground(c, 0);
    assertEquals(expected, OS.Control_GetBackgroundRGB(c));
    OS.Control_SetBackground(c, 0);
    OS.Control_SetForeground(c, 0);
    for (int colour : new int[] {red, blue, buttonFace}) com.zel.hvl.r7tx.OS.Color_Dispose(colour);
  }

  @Test
  void javaPaintsAfterTheSystemAndAnExplicitBackgroundIsErased() {
    int c = paintedNotedControl();
    int red = setRedBackground(c);
    assertEquals(List.of("c paint 0 0 50 30"), events);
    assertEquals(0xFF0000, Probe.screenPixel(10 + 25, 30 + 20 + 15));
    clearBackground(c, red);
  }

  @Test
  void anEraseInXorModeInvertsInsteadOfFilling() {
    int c = control(shell, 10, 20, 50, 30);
    int red = setRedBackground(c);
    int x = 10 + 5, y = 30 + 20 + 5;
    Probe.erase(c, 13);  // copy
    assertEquals(0xFF0000, Probe.screenPixel(x, y));
    Probe.erase(c, 7);  // XOR: red on red is black
    assertEquals(0x000000, Probe.screenPixel(x, y));
    Probe.erase(c, 7);
    assertEquals(0xFF0000, Probe.screenPixel(x, y));
    clearBackground(c, red);
  }

  @Test
  void withRedrawOffNothingPaintsAndTurningItOnRepaintsTheWholeTree() throws Exception {
    int c = paintedNotedControl();
    OS.Control_SetRedraw(shell, false);
    Probe.send(c, 0xF, 0, 0);  // a paint with nothing to update
    int red = setRedBackground(c);
    assertEquals(List.of(), events);
    assertFalse(Probe.paintPending(c));  // validated, not painted

    OS.Control_SetRedraw(shell, true);
    long start = System.nanoTime();
    while (events.size() < 3 && System.nanoTime() - start < 2_000_000_000L) {
      pump();
      Thread.sleep(1);
    }
    // The parent first, then the child; the child's repaint timer, still running from the
    // refused paint, repaints it once more with its background erased.
    assertEquals(List.of("shell paint 0 0 200 200", "c paint 0 0 50 30", "c paint 0 0 50 30"), events);
    assertEquals(0xFF0000, Probe.screenPixel(10 + 25, 30 + 20 + 15));
    clearBackground(c, red);
  }

  @Test
  void aControlWithRedrawOffRepaintsByItsTimerOnceRedrawIsBack() throws Exception {
    int c = paintedNotedControl();
    OS.Control_SetRedraw(c, false);
    int red = setRedBackground(c);  // the paint is refused and the timer starts
    assertEquals(List.of(), events);
    // Redraw comes back without the native's own invalidation: only the timer repaints.
    Probe.setRedrawFlag(c, true);
    long start = System.nanoTime();
    while (events.isEmpty() && System.nanoTime() - start < 2_000_000_000L) {
      com.zel.hvl.r7tx.OS.Display_Sleep(display);
      pump();
    }
    assertEquals(List.of("c paint 0 0 50 30"), events);
    assertTrue((System.nanoTime() - start) / 1_000_000 < 1000);
    clearBackground(c, red);
  }

  @Test
  void aControlWithoutCursorTakesItsAncestorsOnlyOverTheClientArea() {
    int c = control(shell, 10, 20, 50, 30);
    int wait = Probe.systemCursor(32514), cross = Probe.systemCursor(32515), arrow = Probe.systemCursor(32512);
    OS.Control_SetCursor(shell, wait);
    assertEquals(wait, Probe.currentCursor());  // at once
    OS.Control_SetCursor(c, 0);
    assertEquals(1, Probe.setCursorMessage(c, 1));
    assertEquals(wait, Probe.currentCursor());
    Probe.setCursorMessage(c, 2);  // over the caption: the system's own
    assertEquals(arrow, Probe.currentCursor());
    OS.Control_SetCursor(c, cross);
    Probe.setCursorMessage(c, 1);
    assertEquals(cross, Probe.currentCursor());
  }

  @Test
  void forceFocusNeedsAVisibleEnabledControlAndReportsFocus() {
    int c = control(shell, 10, 20, 50, 30);
    Probe.focus(shell);
    pump();
    attach(c, "c");
    events.clear();
    com.zel.hvl.r7tx.OS.Control_SetVisible(c, false);
    assertFalse(OS.Control_ForceFocus(c));
    com.zel.hvl.r7tx.OS.Control_SetVisible(c, true);
    OS.Control_SetEnabled(c, false);
    assertFalse(OS.Control_ForceFocus(c));
    OS.Control_SetEnabled(c, true);
    pump();
    events.clear();
    assertTrue(OS.Control_ForceFocus(c));
    assertTrue(Probe.hasFocus(c));
    assertTrue(OS.Control_ForceFocus(c));  // already there
    assertEquals(List.of("shell focus 2", "c focus 1"), events);
    Probe.focus(shell);
    assertEquals(List.of("shell focus 2", "c focus 1", "c focus 2", "shell focus 1"), events);

    // Taken when no window had the focus: still a success.
    OS.Display_ClearFocus(display);
    assertFalse(Probe.hasFocus(c));
    assertTrue(OS.Control_ForceFocus(c));
    assertTrue(Probe.hasFocus(c));
  }

  @Test
  void graphicsOnAControlDrawOnTheScreenAndCopyIntoAnImage() {
    int c = control(shell, 10, 20, 50, 30);
    pump();
    int blue = com.zel.hvl.r7tx.OS.Color_New(display, 0, 0, 255);
    int gc = com.zel.hvl.r7tx.OS.Control_NewGraphics(c, 0);
    assertNotEquals(0, gc);
    com.zel.hvl.r7tx.OS.Graphics_SetBackground(gc, blue);
    com.zel.hvl.r7tx.OS.Graphics_FillRectangle(gc, 0, 0, 100, 100);  // clipped to the control
    com.zel.hvl.r7tx.OS.Graphics_Dispose(gc);
    assertEquals(0x0000FF, Probe.screenPixel(10 + 49, 30 + 20 + 29));
    assertNotEquals(0x0000FF, Probe.screenPixel(10 + 50, 30 + 20 + 29));

    int image = com.zel.hvl.r7tx.OS.Image_NewFromSize(display, 8, 8, 0xFFFFFF);
    OS.Control_CopyArea(c, image, 46, 26, 8, 8);
    assertEquals(0x0000FF, Probe.imagePixel(image, 0, 0));
    assertEquals(0x0000FF, Probe.imagePixel(image, 3, 3));
    assertNotEquals(0x0000FF, Probe.imagePixel(image, 4, 4));  // beyond the control's edge
    com.zel.hvl.r7tx.OS.Image_Dispose(image);
    com.zel.hvl.r7tx.OS.Color_Dispose(blue);
    int font = OS.Control_GetDefaultFont(c);
    assertNotEquals(0, font);
    assertEquals(font, OS.Control_GetDefaultFont(shell));
  }

  @Test
  void aWindowThatCannotBeMadeIsReportedAndGivesNoControl() {
    assertEquals(0, Probe.newControl(shell, "NoSuchClass", CONTROL_STYLE, 0));
    assertEquals(1, recorder.calls.size());
    assertTrue(recorder.calls.get(0).startsWith("Control_New|"));
    assertTrue(recorder.calls.get(0).contains("|Unable to create handle for widget"));
    recorder.calls.clear();
  }

  @Test
  void graphicsOnAControlWhoseWindowIsGoneAreRefusedWithAnError() {
    int c = control(shell, 10, 20, 50, 30);
    Probe.destroyWindow(c);
    pump();
    assertEquals(0, com.zel.hvl.r7tx.OS.Control_NewGraphics(c, 0));
    int image = com.zel.hvl.r7tx.OS.Image_NewFromSize(display, 8, 8, 0xFFFFFF);
    OS.Control_CopyArea(c, image, 0, 0, 8, 8);
    com.zel.hvl.r7tx.OS.Image_Dispose(image);
    assertEquals(2, recorder.calls.size());
    assertTrue(recorder.calls.get(0).startsWith("Control_NewGraphics|"));
    assertTrue(recorder.calls.get(0).contains("Unable to create DC from control"));
    assertTrue(recorder.calls.get(1).startsWith("Control_CopyArea|"));
    recorder.calls.clear();
    widgets.remove(Integer.valueOf(c));
    com.zel.hvl.r7tx.OS.Widget_Dispose(c);
  }

  @Test
  void aParentHearsOfNewChildBoundsBeforeTheChildMoves() {
    int composite = Probe.newLoggingControl(shell);
    widgets.add(composite);
    int child = control(composite, 0, 0, 10, 10);
    Probe.takeLog();
    com.zel.hvl.r7tx.OS.Control_SetBounds(child, 1, 2, 3, 4);
    assertEquals("child bounds 1 2 4 6;size 3 4", Probe.takeLog());
    assertArrayEquals(new int[] {1, 2, 3, 4}, com.zel.hvl.r7tx.OS.Control_GetBounds(child));
  }

  @Test
  void commandsAndOwnerDrawsAreReflectedToTheControlThatSentThem() {
    int item = Probe.newLoggingControl(shell);
    widgets.add(item);
    Probe.takeLog();
    assertEquals(0, Probe.command(shell, item, 0x10007));  // the item answers 0
    assertEquals("command 65543", Probe.takeLog());
    assertEquals(5, Probe.drawItem(shell, item, 4));  // a button: the item draws it
    assertEquals("draw item 42", Probe.takeLog());
    assertEquals(0, Probe.drawItem(shell, item, 1));  // a menu item: not reflected
    assertEquals("", Probe.takeLog());
    int plain = control(shell, 0, 0, 5, 5);
    Probe.takeLog();
    Probe.command(shell, 0, 7);  // from a menu: nothing is reflected
    Probe.command(plain, plain, 7);  // a control without its own answer
    assertEquals("", Probe.takeLog());
  }
}

package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.zel.hvl.eswt.OS;
import com.zel.hvl.r7tx.CallbackPeer;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;

/** Scroll-bar controls, the adjustables behind them, scrollables' own bars and composites. */
class ScrollbarTest extends FormFixture {
  ScrollbarTest() {
    super("composite", CallbackPeer.SCROLL, CallbackPeer.POINTER);
  }

  /** A vertical bar at x 180..192, y 0..149 of the composite (screen y 30..179). */
  int bar() {
    return place(OS.Scrollbar_New(form), "bar", 180, 0, 13, 150);
  }

  void press(int x, int y) {
    OS.Display_PostPointerMoveEvent(display, x, 30 + y);
    OS.Display_PostPointerEvent(display, 1, 8);
  }

  void release() {
    OS.Display_PostPointerEvent(display, 2, 8);
  }

  List<String> scrolls(List<String> all) {
    List<String> out = new ArrayList<>();
    for (String e : all) if (e.contains("scroll")) out.add(e);
    return out;
  }

  @Test
  void aNewBarAndItsValues() {
    int bar = bar();
    assertEquals(0, OS.Adjustable_GetMinimum(bar));
    assertEquals(100, OS.Adjustable_GetMaximum(bar));
    assertEquals(10, OS.Adjustable_GetVisibleAmount(bar));
    assertEquals(0, OS.Adjustable_GetValue(bar));

    int[][] amounts = {{0, 0}, {20, 20}, {1, 1}};
    for (int[] a : amounts) {
      OS.Adjustable_SetVisibleAmount(bar, a[0]);
      assertEquals(a[1], OS.Adjustable_GetVisibleAmount(bar));
    }
    // Values are clamped by the system and read back from it.
    OS.Adjustable_SetVisibleAmount(bar, 10);
    OS.Adjustable_SetValue(bar, 500);
    assertEquals(90, OS.Adjustable_GetValue(bar));
    OS.Adjustable_SetValue(bar, 40);
    assertEquals(40, OS.Adjustable_GetValue(bar));
    OS.Adjustable_SetMinimum(bar, 10);
    OS.Adjustable_SetMaximum(bar, 60);
    assertEquals(10, OS.Adjustable_GetMinimum(bar));
    assertEquals(60, OS.Adjustable_GetMaximum(bar));
    assertEquals(40, OS.Adjustable_GetValue(bar));
  }

  @Test
  void arrowsAndTrackStepByTheIncrementsAndReportTheirKind() {
    int bar = bar();
    OS.Adjustable_SetBlockIncrement(bar, 0);  // kept at 10
    OS.Adjustable_SetUnitIncrement(bar, 3);
    OS.Adjustable_SetValue(bar, 1);
    // Line up at 1 goes to the minimum; again, it stays there and still reports.
    for (int i = 0; i < 2; i++) {
      press(185, 5);
      release();
    }
    press(185, 145);
    release();  // line down
    press(185, 120);
    release();  // page down (below the thumb)
    press(185, 20);
    release();  // page up (above the thumb)
    assertEquals(List.of("bar scroll 0 0", "bar scroll 0 0", "bar scroll 3 1", "bar scroll 13 3", "bar scroll 3 2"),
        scrolls(take()));
    assertEquals(3, OS.Adjustable_GetValue(bar));
  }

  @Test
  void aThumbDragReportsMovesAndNothingAtTheRelease() {
    int bar = bar();
    OS.Adjustable_SetMinimum(bar, 10);
    OS.Adjustable_SetMaximum(bar, 110);
    OS.Adjustable_SetValue(bar, 10);
    // The thumb lies just below the top arrow: dragged down past the bar's end.
    dragOnScreen(185, 30 + 16, 30 + 60, 30 + 170);
    List<String> all = take();
    List<String> scrolls = scrolls(all);
    assertTrue(scrolls.size() >= 2, all.toString());
    for (String s : scrolls) assertTrue(s.endsWith(" 4"), s);
    // Dragged to the end: the last value the range allows, not shifted by the minimum.
    assertEquals("bar scroll 100 4", scrolls.get(scrolls.size() - 1));
    assertEquals(100, OS.Adjustable_GetValue(bar));
    // The bar's own pointer events: press, moves seen while the system tracks, release last.
    List<String> pointer = new ArrayList<>();
    for (String e : all) if (e.startsWith("bar pointer")) pointer.add(e);
    int pressed = pointer.indexOf("bar pointer 1");
    assertTrue(pressed >= 0, pointer.toString());
    assertTrue(pointer.subList(pressed, pointer.size()).contains("bar pointer 6"), pointer.toString());  // dragged
    assertEquals("bar pointer 2", pointer.get(pointer.size() - 1));
  }

  @Test
  void orientationRebuildsTheWindowAndKeepsTheValues() {
    int bar = bar();
    OS.Adjustable_SetValue(bar, 30);
    int before = Probe.window(bar);
    assertEquals(1, Probe.windowLong(bar, GWL_STYLE) & 1);
    assertArrayEquals(new int[] {13, 130}, OS.Control_GetMinimumSize(bar));
    OS.Scrollbar_SetOrientation(bar, 16);
    pump();
    assertNotEquals(before, Probe.window(bar));
    assertEquals(0, Probe.windowLong(bar, GWL_STYLE) & 1);
    assertArrayEquals(new int[] {130, 13}, OS.Control_GetMinimumSize(bar));
    assertArrayEquals(new int[] {180, 0, 13, 150}, com.zel.hvl.r7tx.OS.Control_GetBounds(bar));
    assertEquals(30, OS.Adjustable_GetValue(bar));
    assertEquals(100, OS.Adjustable_GetMaximum(bar));
  }

  @Test
  void scrollablesOwnBarsInsetsAndHiding() {
    int scrolled = place(OS.Composite_New(form, 0x10000 | 0x20000 | 0x800), "scrolled", 10, 10, 100, 80);
    assertArrayEquals(new int[] {1, 1, 1 + 13, 1 + 13}, com.zel.hvl.r7tx.OS.Scrollable_GetInsets(scrolled));
    assertArrayEquals(new int[] {0, 0, 0, 0}, com.zel.hvl.r7tx.OS.Scrollable_GetInsets(form));
    int vertical = OS.Scrollable_GetVerticalBar(scrolled);
    assertEquals(vertical, OS.Scrollable_GetVerticalBar(scrolled));
    int horizontal = OS.Scrollable_GetHorizontalBar(scrolled);
    assertNotEquals(vertical, horizontal);
    assertArrayEquals(new int[] {0, 0, 13, 80 - 2 - 13}, OS.Scrollable_GetAdjustableBounds(scrolled, vertical));
    assertArrayEquals(new int[] {0, 0, 100 - 2 - 13, 13}, OS.Scrollable_GetAdjustableBounds(scrolled, horizontal));

    OS.Adjustable_SetMaximum(vertical, 50);
    OS.Adjustable_SetVisibleAmount(vertical, 9);
    OS.Adjustable_SetValue(vertical, 20);
    assertEquals(20, OS.Adjustable_GetValue(vertical));
    // Hidden or disabled: the stored value answers, and survives showing again.
    OS.Scrollable_SetAdjustableVisible(scrolled, vertical, false);
    OS.Adjustable_SetValue(vertical, 25);
    assertEquals(25, OS.Adjustable_GetValue(vertical));
    OS.Scrollable_SetAdjustableVisible(scrolled, vertical, true);
    assertEquals(25, OS.Adjustable_GetValue(vertical));
    assertEquals(50, OS.Adjustable_GetMaximum(vertical));
    OS.Scrollable_SetAdjustableEnabled(scrolled, vertical, false);
    assertEquals(25, OS.Adjustable_GetValue(vertical));
    OS.Scrollable_SetAdjustableEnabled(scrolled, vertical, true);
    assertEquals(25, OS.Adjustable_GetValue(vertical));
    // The scrollable's own bar reports through the adjustable's peer.
    com.zel.hvl.r7tx.OS.Widget_SetData(vertical, peer("vertical"));
    Probe.send(scrolled, 0x115, 1, 0);  // WM_VSCROLL, line down
    assertEquals(List.of("vertical scroll 26 1"), scrolls(take()));
  }

  @Test
  void aDisabledOrHiddenBarKeepsItsValuesAndIgnoresPresses() {
    int bar = bar();
    OS.Adjustable_SetValue(bar, 30);
    com.zel.hvl.r7tx.OS.Control_SetVisible(bar, false);
    OS.Adjustable_SetValue(bar, 35);
    assertEquals(35, OS.Adjustable_GetValue(bar));
    com.zel.hvl.r7tx.OS.Control_SetVisible(bar, true);
    assertEquals(35, OS.Adjustable_GetValue(bar));
    OS.Control_SetEnabled(bar, false);
    OS.Adjustable_SetMaximum(bar, 200);
    assertEquals(35, OS.Adjustable_GetValue(bar));
    take();
    press(185, 145);
    release();
    assertEquals(List.of(), scrolls(take()));
    OS.Control_SetEnabled(bar, true);
    assertEquals(200, OS.Adjustable_GetMaximum(bar));
    OS.Adjustable_SetValue(bar, 150);
    assertEquals(150, OS.Adjustable_GetValue(bar));  // the new maximum reached the system
  }

  @Test
  void theWholeIntRangeStepsWithoutOverflow() {
    int bar = bar();
    OS.Adjustable_SetMinimum(bar, Integer.MIN_VALUE);
    OS.Adjustable_SetMaximum(bar, Integer.MAX_VALUE);
    OS.Adjustable_SetBlockIncrement(bar, Integer.MAX_VALUE);
    OS.Adjustable_SetValue(bar, Integer.MAX_VALUE);
    int last = OS.Adjustable_GetValue(bar);
    assertEquals(Integer.MAX_VALUE - 10, last);  // the page of 11 leaves this as the last value
    Probe.send(form, 0x115, 3, Probe.window(bar));  // page down at the end
    assertEquals(last, OS.Adjustable_GetValue(bar));
    OS.Adjustable_SetValue(bar, Integer.MIN_VALUE);
    Probe.send(form, 0x115, 2, Probe.window(bar));  // page up at the start
    assertEquals(Integer.MIN_VALUE, OS.Adjustable_GetValue(bar));
    pump();  // and it paints
    com.zel.hvl.r7tx.OS.Control_SetVisible(bar, false);
    OS.Adjustable_SetMinimum(bar, Integer.MAX_VALUE);
    com.zel.hvl.r7tx.OS.Control_SetVisible(bar, true);  // an empty range at the top of the ints
    assertEquals(Integer.MAX_VALUE, OS.Adjustable_GetMinimum(bar));
    take();
  }

  @Test
  void aCompositeHandsNotificationsToItsChildThatHoldsTheSender() {
    // composite > holder (answers odd codes) > sender; and a window outside the composite.
    int holder = keep(Probe.newLoggingControl(form));
    int sender = keep(Probe.newLoggingControl(holder));
    int outside = keep(Probe.newLoggingControl(shell));
    Probe.takeLog();
    int[][] cases = {
      // from, code, the composite's answer
      {sender, 3, 7},  // handled by the holder: its answer is the composite's
      {holder, 5, 7},  // the holder itself notifying
      {sender, 4, 0},  // left unhandled: the composite's own answer, not the holder's 99
    };
    for (int[] c : cases) {
      assertEquals(c[2], Probe.notify(form, c[0], c[1]), "code " + c[1]);
      assertEquals("notify " + c[1], Probe.takeLog(), "code " + c[1]);
    }
    // A sender that is not inside the composite reaches no child.
    assertEquals(0, Probe.notify(form, outside, 3));
    assertEquals("", Probe.takeLog());
  }

  @Test
  void aCompositeNeedsAParent() {
    assertEquals(0, OS.Composite_New(0, 0));
    assertEquals(List.of("Composite_New|-3|Argument invalid, need parent"), recorder.calls);
    recorder.calls.clear();
  }
}

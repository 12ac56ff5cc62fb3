package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertEquals;

import com.zel.hvl.eswt.OS;
import org.junit.jupiter.api.Test;

/** Hiding and showing a scrollable's own bars gives their strips to the client area and back. */
class ScrollableBarsTest extends ControlFixture {
  /** The client width, read from the horizontal bar that spans it. */
  int clientWidth(int scrollable) {
    return OS.Scrollable_GetAdjustableBounds(scrollable, OS.Scrollable_GetHorizontalBar(scrollable))[2];
  }

  /** The client height, read from the vertical bar that spans it. */
  int clientHeight(int scrollable) {
    return OS.Scrollable_GetAdjustableBounds(scrollable, OS.Scrollable_GetVerticalBar(scrollable))[3];
  }

  @Test
  void hidingABarGrowsTheClientAreaByItsWidth() {
    int scrolled = place(OS.Composite_New(shell, 0x10000 | 0x20000), 10, 10, 100, 80);
    int vertical = OS.Scrollable_GetVerticalBar(scrolled);
    int horizontal = OS.Scrollable_GetHorizontalBar(scrolled);
    assertEquals(100 - 13, clientWidth(scrolled));
    assertEquals(80 - 13, clientHeight(scrolled));
    OS.Scrollable_SetAdjustableVisible(scrolled, vertical, false);
    pump();
    assertEquals(100, clientWidth(scrolled));
    assertEquals(80 - 13, clientHeight(scrolled));
    assertEquals(0, com.zel.hvl.r7tx.OS.Scrollable_GetInsets(scrolled)[2]);
    OS.Scrollable_SetAdjustableVisible(scrolled, horizontal, false);
    assertEquals(80, clientHeight(scrolled));
    // Shown again, enabled or disabled, each takes its strip back.
    OS.Scrollable_SetAdjustableVisible(scrolled, vertical, true);
    assertEquals(100 - 13, clientWidth(scrolled));
    OS.Scrollable_SetAdjustableEnabled(scrolled, horizontal, false);
    OS.Scrollable_SetAdjustableVisible(scrolled, horizontal, true);
    assertEquals(80 - 13, clientHeight(scrolled));
  }
}

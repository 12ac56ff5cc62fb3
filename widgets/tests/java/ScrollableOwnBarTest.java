package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.zel.hvl.eswt.OS;
import com.zel.hvl.r7tx.CallbackPeer;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;

/**
 * A scrollable's own bars driven by the stylus: the window system draws them in the frame and
 * turns presses on their arrows, track and thumb into scroll requests, which reach Java as
 * values and kinds.
 */
class ScrollableOwnBarTest extends ControlFixture {
  static final class Peer extends CallbackPeer {
    final List<String> events;

    Peer(List<String> events) {
      this.events = events;
    }

    @Override
    public void scrolled(int value, int kind) {
      events.add(value + " " + kind);
    }
  }

  /**
   * A composite at screen (10, 40), 100 x 80, with both bars: the vertical one at x 97..109,
   * y 40..106 (arrows of 13, a track of 41 between), the horizontal one at y 107..119.
   */
  int scrolled;

  int vertical;

  @Override
  void populate() {
    scrolled = place(OS.Composite_New(shell, 0x10000 | 0x20000), "scrolled", 10, 10, 100, 80);
    vertical = OS.Scrollable_GetVerticalBar(scrolled);
    com.zel.hvl.r7tx.OS.Widget_SetData(vertical, new Peer(events));  // the bar's moves reach its own peer
    OS.Adjustable_SetMaximum(vertical, 100);
    OS.Adjustable_SetVisibleAmount(vertical, 10);
    OS.Adjustable_SetValue(vertical, 50);
    pump();
    events.clear();
  }

  @Test
  void arrowsStepByALineAndTheTrackByAPage() {
    OS.Adjustable_SetUnitIncrement(vertical, 2);
    // The thumb (8 pixels, the least it may be) lies at y 71..78 for value 50.
    int[][] taps = {
      {103, 45, 48, 0},  // top arrow: a line up
      {103, 102, 50, 1}, // bottom arrow: a line down
      {103, 58, 40, 2},  // the track above the thumb: a page up
      {103, 88, 50, 3},  // below it: a page down
    };
    for (int[] t : taps) {
      events.clear();
      tapOnScreen(t[0], t[1]);
      assertEquals(List.of(t[2] + " " + t[3]), events, "tap at " + t[1]);
      assertEquals(t[2], OS.Adjustable_GetValue(vertical));
    }
    // The horizontal bar reaches its own adjustable.
    int horizontal = OS.Scrollable_GetHorizontalBar(scrolled);
    com.zel.hvl.r7tx.OS.Widget_SetData(horizontal, new Peer(events));
    OS.Adjustable_SetMaximum(horizontal, 100);
    OS.Adjustable_SetVisibleAmount(horizontal, 10);
    OS.Adjustable_SetValue(horizontal, 20);
    events.clear();
    tapOnScreen(90, 113);  // the right arrow
    assertEquals(List.of("21 1"), events);
    assertEquals(21, OS.Adjustable_GetValue(horizontal));
    assertEquals(50, OS.Adjustable_GetValue(vertical));
  }

  @Test
  void draggingTheThumbReportsTheTrackedValues() {
    // The thumb, dragged down past the bar's end.
    dragOnScreen(103, 74, 85, 250);
    pump();
    List<String> seen = new ArrayList<>(events);
    assertTrue(seen.size() >= 2, seen.toString());
    for (String s : seen) assertTrue(s.endsWith(" 4"), seen.toString());  // thumb moves only
    int first = Integer.parseInt(seen.get(0).split(" ")[0]);
    assertTrue(first > 50 && first < 90, seen.toString());
    assertEquals("90 4", seen.get(seen.size() - 1));  // dragged past the end: the last value
    assertEquals(90, OS.Adjustable_GetValue(vertical));
  }
}

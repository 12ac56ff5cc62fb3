package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertEquals;

import com.zel.hvl.eswt.OS;
import com.zel.hvl.r7tx.CallbackPeer;
import java.util.List;
import org.junit.jupiter.api.Test;

/** Taps injected faster than the user-interface thread handles them reach the controls under them. */
class FastTapsTest extends ControlFixture {
  FastTapsTest() {
    super(CallbackPeer.BUTTON_CLICK);
  }

  @Test
  void tapsQueuedBehindAPressLandOnTheirOwnButtons() {
    place(OS.PushButton_New(shell, 0), "one", 0, 0, 60, 30);
    place(OS.PushButton_New(shell, 0), "two", 70, 0, 60, 30);
    place(OS.PushButton_New(shell, 0), "three", 0, 40, 60, 30);
    // The first press is handled (the button holds the pointer); the rest waits in the queue.
    OS.Display_PostPointerMoveEvent(display, 10, 30 + 10);
    OS.Display_PostPointerEvent(display, 1, 8);
    pump();
    OS.Display_PostPointerEvent(display, 2, 8);
    queueTap(80, 10);
    queueTap(10, 50);
    queueTap(80, 10);
    pump();
    assertEquals(List.of("one clicked", "two clicked", "three clicked", "two clicked"), events);
  }
}

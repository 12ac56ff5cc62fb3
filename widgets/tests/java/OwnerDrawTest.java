package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertTrue;

import com.zel.hvl.eswt.OS;
import org.junit.jupiter.api.Test;

/**
 * An owner-drawn system button asks its parent to draw it; the control base hands the request
 * back to the button's own procedure, whenever the button is painted: shown, and held down.
 */
class OwnerDrawTest extends ControlFixture {
  @Test
  void theButtonsPaintingReachesItsOwnProcedureThroughItsParent() {
    place(Probe.newOwnerDrawnButton(shell), 10, 10, 60, 24);
    String shown = Probe.takeLog();
    assertTrue(shown.contains("draw item 0"), shown);
    // Screen (40, 52) is inside the button (the shell's client area starts at screen y 30).
    OS.Display_PostPointerMoveEvent(display, 40, 52);
    OS.Display_PostPointerEvent(display, 1, 8);
    pump();
    String held = Probe.takeLog();
    assertTrue(held.contains("draw item 0 selected"), held);
    OS.Display_PostPointerEvent(display, 2, 8);
    pump();
    String released = Probe.takeLog();
    assertTrue(released.contains("draw item 0") && !released.contains("selected"), released);
  }
}

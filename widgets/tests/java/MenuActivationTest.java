package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.zel.hvl.r7tx.CallbackPeer;
import java.util.List;
import org.junit.jupiter.api.Test;

/** Choosing from the menu bar by taps leaves the shell active, and keys typed next reach it. */
class MenuActivationTest extends TitledShellFixture {
  final class Peer extends CallbackPeer {
    final String name;

    Peer(String name) {
      this.name = name;
    }

    @Override
    public void windowEvent(int event) {
      events.add(name + " window " + event);
    }

    @Override
    public void menuItemChosen(int unused) {
      events.add(name);
    }

    @Override
    public boolean keyEvent(int kind, char character, int keyCode, int modifiers) {
      if (kind == 1) events.add(name + " key " + keyCode);
      return false;
    }
  }

  @Override
  void populate() {
    com.zel.hvl.r7tx.OS.Widget_SetData(shell, new Peer("shell"));
    super.populate();
  }

  @Test
  void choosingFromTheMenuBarKeepsTheShellActive() {
    FileMenu menu = fileMenu();
    int bar = menu.bar;
    com.zel.hvl.r7tx.OS.Widget_SetData(menu.open, new Peer("open"));
    pump();
    events.clear();
    int[] bounds = com.zel.hvl.r7tx.OS.Control_GetBounds(shell);
    int height = MenuProbe.barHeight(bar);
    // The bar's item, then the menu's first row below it: queued together, taken by the menu.
    queueTapOnScreen(bounds[0] + 12, bounds[1] + height / 2);
    queueTapOnScreen(bounds[0] + 20, bounds[1] + height + 10);
    pump();
    assertEquals(List.of("open"), events);
    events.clear();
    Probe.key(0x41, false);
    Probe.key(0x41, true);
    pump();
    assertTrue(events.contains("shell key " + 0x41), events.toString());
    assertFalse(events.stream().anyMatch(e -> e.contains("window")), events.toString());
  }
}

package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.zel.hvl.eswt.OS;
import com.zel.hvl.r7tx.CallbackPeer;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/** Choosing from the menu bar by taps leaves the shell active, and keys typed next reach it. */
class MenuActivationTest {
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

  private final Recorder recorder = new Recorder();
  private final List<String> events = new ArrayList<>();
  private final List<Integer> widgets = new ArrayList<>();
  private int display;
  private int shell;

  @BeforeEach
  void setUp() {
    com.zel.hvl.r7tx.OS.hvlErrorHandler = recorder;
    Probe.setScreen(240, 320, 16, 96);
    ShellProbe.setWorkArea(0, 26, 240, 320);
    display = com.zel.hvl.r7tx.OS.Display_New();
    com.zel.hvl.r7tx.OS.Display_InitCallbacks(display, new Object());
    CallbackPeer.registerAll(display);
    shell = com.zel.hvl.r7tx.OS.Shell_New(display, 0x20);
    assertNotEquals(0, shell);
    com.zel.hvl.r7tx.OS.Widget_SetData(shell, new Peer("shell"));
    com.zel.hvl.r7tx.OS.Control_SetVisible(shell, true);
    pump();
  }

  @AfterEach
  void tearDown() {
    for (int i = widgets.size() - 1; i >= 0; i--) com.zel.hvl.r7tx.OS.Widget_Dispose(widgets.get(i));
    com.zel.hvl.r7tx.OS.Widget_Dispose(shell);
    pump();
    com.zel.hvl.r7tx.OS.Device_Dispose(display);
    com.zel.hvl.r7tx.OS.hvlErrorHandler = null;
    assertEquals(List.of(), recorder.calls);
  }

  void pump() {
    while (com.zel.hvl.r7tx.OS.Display_ReadAndDispatch(display)) {}
  }

  int keep(int widget) {
    assertNotEquals(0, widget);
    widgets.add(widget);
    return widget;
  }

  void tapAt(int x, int y) {
    OS.Display_PostPointerMoveEvent(display, x, y);
    OS.Display_PostPointerEvent(display, 1, 8);
    OS.Display_PostPointerEvent(display, 2, 8);
  }

  @Test
  void choosingFromTheMenuBarKeepsTheShellActive() {
    int bar = keep(OS.MenuBar_New(shell));
    OS.Shell_SetMenuBar(shell, bar);
    int file = keep(OS.CascadeMenuItem_New(bar, 0));
    OS.LabeledMenuItem_SetText(file, "File", "");
    int drop = keep(OS.DropDownMenu_New(shell, 0));
    int open = keep(OS.PushMenuItem_New(drop, 0));
    OS.LabeledMenuItem_SetText(open, "Open", "");
    OS.CascadeMenuItem_SetMenu(file, drop);
    com.zel.hvl.r7tx.OS.Widget_SetData(open, new Peer("open"));
    pump();
    events.clear();
    int[] bounds = com.zel.hvl.r7tx.OS.Control_GetBounds(shell);
    int height = MenuProbe.barHeight(bar);
    // The bar's item, then the menu's first row below it: queued together, taken by the menu.
    tapAt(bounds[0] + 12, bounds[1] + height / 2);
    tapAt(bounds[0] + 20, bounds[1] + height + 10);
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

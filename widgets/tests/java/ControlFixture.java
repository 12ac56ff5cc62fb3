package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;

import com.zel.hvl.r7tx.CallbackPeer;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;

/**
 * A display with one shell for the control tests: errors are recorded and must stay empty, and
 * the widgets kept are disposed of, last first, before the shell and the display.
 */
abstract class ControlFixture {
  static final int GWL_STYLE = -16;

  final Recorder recorder = new Recorder();
  final List<String> events = new ArrayList<>();
  final List<Integer> widgets = new ArrayList<>();
  int display;
  int shell;
  private final Integer[] noted;

  /** Placed controls get a peer noting their callbacks of these kinds (CallbackPeer's ids). */
  ControlFixture(Integer... noted) {
    this.noted = noted;
  }

  /** The bits per pixel of the screen. */
  int screenDepth() {
    return 16;
  }

  /** Device settings made before the display opens (the screen is set already). */
  void prepareDevice() throws Exception {}

  /** Device settings put back once the display is gone. */
  void restoreDevice() {}

  /** The test's shell on the new display, or 0 for a test that makes its own shells. */
  int openShell() {
    return Probe.newShell(display, 0, 30, 200, 200);
  }

  /** What follows the shell's creation, before each test. */
  void populate() {
    pump();
  }

  /** The peer set on each placed control, or null to set none. */
  CallbackPeer peer(String name) {
    return noted.length == 0 ? null : new EventPeer(name, events, noted);
  }

  @BeforeEach
  final void openDisplay() throws Exception {
    com.zel.hvl.r7tx.OS.hvlErrorHandler = recorder;
    Probe.setScreen(240, 320, screenDepth(), 96);
    prepareDevice();
    display = com.zel.hvl.r7tx.OS.Display_New();
    com.zel.hvl.r7tx.OS.Display_InitCallbacks(display, new Object());
    CallbackPeer.registerAll(display);
    shell = openShell();
    populate();
  }

  @AfterEach
  final void closeDisplay() {
    for (int i = widgets.size() - 1; i >= 0; i--) com.zel.hvl.r7tx.OS.Widget_Dispose(widgets.get(i));
    if (shell != 0) com.zel.hvl.r7tx.OS.Widget_Dispose(shell);
    pump();
    com.zel.hvl.r7tx.OS.Device_Dispose(display);
    restoreDevice();
    com.zel.hvl.r7tx.OS.hvlErrorHandler = null;
    assertEquals(List.of(), recorder.calls);
  }

  void pump() {
    while (com.zel.hvl.r7tx.OS.Display_ReadAndDispatch(display)) {}
  }

  /** The events noted since the last call, once the queue is handled. */
  List<String> take() {
    pump();
    List<String> taken = new ArrayList<>(events);
    events.clear();
    return taken;
  }

  /** Disposes of the widget after the test, after those kept later. */
  int keep(int widget) {
    assertNotEquals(0, widget);
    widgets.add(widget);
    return widget;
  }

  /** Queues a press and release of the left button at screen point (x, y), without handling them. */
  void queueTapOnScreen(int x, int y) {
    com.zel.hvl.eswt.OS.Display_PostPointerMoveEvent(display, x, y);
    com.zel.hvl.eswt.OS.Display_PostPointerEvent(display, 1, 8);
    com.zel.hvl.eswt.OS.Display_PostPointerEvent(display, 2, 8);
  }

  /** Queues a tap at the default shell's client point (x, y): it has no frame and sits at y 30. */
  void queueTap(int x, int y) {
    queueTapOnScreen(x, 30 + y);
  }

  /** A tap at screen point (x, y), handled. */
  void tapOnScreen(int x, int y) {
    queueTapOnScreen(x, y);
    pump();
  }

  /** A tap at the default shell's client point (x, y), handled. */
  void tap(int x, int y) {
    tapOnScreen(x, 30 + y);
  }

  /**
   * A press at screen point (x, y) that a hand on another thread drags down the column to each
   * of the screen rows in turn and releases, 150 ms apart, while the system tracks the press.
   * Returns once the release is posted; what it caused is handled as far as the tracking went.
   */
  void dragOnScreen(int x, int y, int... rows) {
    Thread hand = new Thread(() -> {
      try {
        for (int row : rows) {
          Thread.sleep(150);
          com.zel.hvl.eswt.OS.Display_PostPointerMoveEvent(display, x, row);
        }
        Thread.sleep(150);
        com.zel.hvl.eswt.OS.Display_PostPointerEvent(display, 2, 8);
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
      }
    });
    com.zel.hvl.eswt.OS.Display_PostPointerMoveEvent(display, x, y);
    com.zel.hvl.eswt.OS.Display_PostPointerEvent(display, 1, 8);
    hand.start();
    pump();
    try {
      hand.join();
    } catch (InterruptedException e) {
      throw new AssertionError(e);
    }
  }

  /** The errors reported since the last call. */
  List<String> errors() {
    List<String> calls = new ArrayList<>(recorder.calls);
    recorder.calls.clear();
    return calls;
  }

  int place(int control, String name, int x, int y, int width, int height) {
    keep(control);
    CallbackPeer peer = peer(name);
    if (peer != null) com.zel.hvl.r7tx.OS.Widget_SetData(control, peer);
    com.zel.hvl.r7tx.OS.Control_SetBounds(control, x, y, width, height);
    com.zel.hvl.r7tx.OS.Control_SetVisible(control, true);
    pump();
    return control;
  }

  int place(int control, int x, int y, int width, int height) {
    return place(control, null, x, y, width, height);
  }
}

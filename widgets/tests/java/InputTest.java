package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;

import com.zel.hvl.eswt.OS;
import com.zel.hvl.r7tx.CallbackPeer;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** Pointer, wheel and key input injected into the device and translated into Java events. */
class InputTest extends ControlFixture {
  static final String[] KINDS = {"", "press", "release", "move", "enter", "exit", "drag", "double"};

  static final class Peer extends CallbackPeer {
    final String name;
    final List<String> events;
    int pressAnswer;
    int consumedCode = -1;

    Peer(String name, List<String> events) {
      this.name = name;
      this.events = events;
    }

    @Override
    public void pointerEvent(int kind, int x, int y, int button, int modifiers) {
      events.add(name + " " + KINDS[kind] + " " + x + " " + y + " " + button + " " + modifiers);
    }

    @Override
    public int pointerPressed(int x, int y) {
      return pressAnswer;
    }

    @Override
    public void wheelEvent(int kind, int x, int y, int modifiers, int lines, int notches) {
      events.add(name + " wheel " + kind + " " + x + " " + y + " " + modifiers + " " + lines + " " + notches);
    }

    @Override
    public boolean keyEvent(int kind, char character, int keyCode, int modifiers) {
      events.add("key " + kind + " " + Integer.toHexString(character) + " " + keyCode + " " + modifiers);
      return keyCode == consumedCode;
    }
  }

  private int a;
  private int b;
  private Peer peerA;

  /** Two siblings: a at (10, 40) - (60, 90) on the screen, b at (70, 40) - (120, 90). */
  @Override
  void populate() {
    a = keep(Probe.newControl(shell, "ProbeCounting", ControlTest.CONTROL_STYLE | ControlTest.WS_VISIBLE, 0));
    b = keep(Probe.newControl(shell, "ProbeCounting", ControlTest.CONTROL_STYLE | ControlTest.WS_VISIBLE, 0));
    com.zel.hvl.r7tx.OS.Control_SetBounds(a, 10, 10, 50, 50);
    com.zel.hvl.r7tx.OS.Control_SetBounds(b, 70, 10, 50, 50);
    Probe.setWheelLines(3);
    Probe.setHoldTime(600);
    moveTo(230, 310);  // off the shell
    pump();
    peerA = new Peer("a", events);
    com.zel.hvl.r7tx.OS.Widget_SetData(a, peerA);
    com.zel.hvl.r7tx.OS.Widget_SetData(b, new Peer("b", events));
    com.zel.hvl.r7tx.OS.Widget_SetData(shell, new Peer("shell", events));
    Probe.classCharacters();
  }

  /** No button stays down for the next test. */
  @AfterEach
  void releaseButtons() {
    for (int button : new int[] {8, 16, 32}) OS.Display_PostPointerEvent(display, 2, button);
    pump();
  }

  @Override
  void restoreDevice() {
    Probe.setHoldTime(600);
    Probe.setWheelLines(3);
  }

  void moveTo(int x, int y) {
    OS.Display_PostPointerMoveEvent(display, x, y);
  }

  void button(int kind, int button) {
    OS.Display_PostPointerEvent(display, kind, button);
  }

  @Test
  void crossingToASiblingExitsAndEntersBeforeTheMoveAndAPressMovesFirst() {
    moveTo(20, 50);
    assertEquals(List.of("a enter 10 10 0 0", "a move 10 10 0 0"), take());
    moveTo(80, 50);
    assertEquals(List.of("a exit 70 10 0 0", "b enter 10 10 0 0", "b move 10 10 0 0"), take());
    moveTo(20, 52);
    button(1, 8);
    // The press's own move comes first (without the pressed button), then the press.
    assertEquals(List.of("b exit -50 12 0 0", "a enter 10 12 0 0", "a move 10 12 0 0", "a move 10 12 0 0",
        "a press 10 12 8 0"), take());
    button(2, 8);
    assertEquals(List.of("a release 10 12 8 0"), take());
  }

  @Test
  void draggingOntoTheMenuBarOnlyExits() {
    Probe.addMenuBar(shell, 20);  // screen rows 210 to 229
    moveTo(20, 50);
    button(1, 8);
    take();
    moveTo(20, 220);  // the control holds the capture
    assertEquals(List.of("a exit 10 180 0 8", "a drag 10 180 0 8"), take());
  }

  @Test
  void draggingOntoTheToolkitsOwnMenuBarOnlyExits() {
    int bar = OS.MenuBar_New(shell);
    OS.Shell_SetMenuBar(shell, bar);
    pump();
    int[] barAt = Probe.clientToScreen(shell, 150, 2);  // the bar lies along the top, a below it
    int[] aAt = Probe.clientToScreen(a, 5, 5);
    moveTo(aAt[0], aAt[1]);
    button(1, 8);
    take();
    moveTo(barAt[0], barAt[1]);
    int x = barAt[0] - aAt[0] + 5, y = barAt[1] - aAt[1] + 5;
    assertEquals(List.of("a exit " + x + " " + y + " 0 8", "a drag " + x + " " + y + " 0 8"), take());
    button(2, 8);
    take();
    OS.Shell_SetMenuBar(shell, 0);
    com.zel.hvl.r7tx.OS.Widget_Dispose(bar);
  }

  @Test
  void aMoveNearThePressIsAMoveAndOneBeyondTheClickRectangleOrTimeIsADrag() throws Exception {
    moveTo(20, 50);
    button(1, 8);
    take();
    moveTo(22, 51);
    assertEquals(List.of("a move 12 11 0 8"), take());
    moveTo(40, 51);
    assertEquals(List.of("a drag 30 11 0 8"), take());
    button(2, 8);
    take();

    moveTo(80, 50);
    button(1, 8);
    take();
    moveTo(81, 50);
    assertEquals(List.of("b move 11 10 0 8"), take());
    Thread.sleep(550);  // beyond the double-click time
    moveTo(82, 50);
    assertEquals(List.of("b drag 12 10 0 8"), take());
  }

  @Test
  void theRightButtonsReleaseIsAContextMenuTriggerAndASecondClickADoubleClick() {
    moveTo(20, 50);
    take();
    button(1, 32);
    button(2, 32);
    assertEquals(List.of("a press 10 10 32 0", "a release 10 10 32 64"), take());
    button(1, 8);
    button(2, 8);
    button(1, 8);
    button(2, 8);
    List<String> clicks = take();
    assertEquals("a double 10 10 8 0", clicks.get(clicks.size() - 2));
    assertEquals("a release 10 10 8 0", clicks.get(clicks.size() - 1));
  }

  @ParameterizedTest
  @CsvSource({
    // stylus held (ms), moved away before lifting, release modifiers
    "450, false, 64",
    "0, false, 0",
    "450, true, 0",
  })
  void aLongPressIsAStillStylusLiftedLate(int holdMillis, boolean moveAway, int modifiers) throws Exception {
    moveTo(20, 50);
    button(1, 8);
    take();
    if (moveAway) {
      moveTo(40, 50);
      take();
    }
    Thread.sleep(holdMillis);
    moveTo(20, 50);
    button(2, 8);
    List<String> taken = take();
    assertEquals("a release 10 10 8 " + modifiers, taken.get(taken.size() - 1));
  }

  @Test
  void pressAndHoldIsAskedForWhenJavaAnswersOne() {
    peerA.pressAnswer = 1;
    Probe.setHoldTime(30);
    moveTo(20, 50);
    button(1, 8);
    List<String> held = take();
    assertEquals("a press 10 10 8 64", held.get(held.size() - 1));
    button(2, 8);
    assertEquals(List.of("a release 10 10 8 0"), take());

    // Lifted before the recognition looks: no gesture (away from the first press, so that it
    // is no double click).
    moveTo(40, 50);
    button(1, 8);
    button(2, 8);
    List<String> tapped = take();
    assertEquals("a press 30 10 8 0", tapped.get(tapped.size() - 2));

    // Any other answer disarms the long press.
    peerA.pressAnswer = 2;
    button(1, 8);
    take();
    Probe.setHoldTime(600);
  }

  @ParameterizedTest
  @CsvSource({
    "3, -120, 9, 3, 1",
    "3, 240, 9, 3, -2",
    "3, -60, 9, 3, 0",
    "-1, -120, 8, 1, 1",
  })
  void theWheelScrollsByTheSystemSetting(int setting, int delta, int kind, int lines, int notches) {
    Probe.focus(a);
    moveTo(30, 60);
    take();
    Probe.setWheelLines(setting);
    Probe.wheel(delta);
    assertEquals(List.of("a wheel " + kind + " 30 60 0 " + lines + " " + notches), take());
  }

  static List<String> keys(String events) {
    return events.isEmpty() ? List.of() : List.of(events.split(";"));
  }

  // Each step is a virtual key, down (+) or up (-).
  @ParameterizedTest
  @CsvSource(delimiter = '|', value = {
    "+10 -10            | key 1 ffff 1017 0;key 2 10 1017 2",
    "+41 -41            | key 1 61 65 0;key 2 61 65 0",
    "+25 -25            | key 1 ffff 1013 0;key 2 25 1013 0",
    "+70 -70            | key 2 70 1023 0",
    "+67 -67            | key 1 37 1079 0;key 1 37 1079 0;key 2 37 1079 0",
    "+11 +41 -41 -11    | key 1 ffff 1019 0;key 1 ffff 65 4;key 1 1 65 4;key 2 1 65 4;key 2 11 1019 4",
    "+10 +10 +10 -10    | key 1 ffff 1017 0;key 2 10 1017 2",
    "+11 +11 -11        | key 1 ffff 1019 0;key 2 11 1019 4",
    "+41 +41 -41        | key 1 61 65 0;key 1 61 65 0;key 2 61 65 0",
    "+de -de +45 -45    | key 1 e9 69 0;key 2 e9 69 0",
  })
  void keysPairDownCharacterAndUp(String steps, String expected) {
    Probe.focus(a);
    take();
    for (String step : steps.trim().split(" +")) {
      Probe.key(Integer.parseInt(step.substring(1), 16), step.charAt(0) == '-');
    }
    assertEquals(keys(expected.trim()), take());
  }

  @Test
  void anEnterConsumedByJavaNeverReachesTheControlsOwnProcedure() {
    Probe.focus(a);
    take();
    Probe.key(0x0D, false);
    Probe.key(0x0D, true);
    assertEquals(List.of("key 1 d 1002 0", "key 2 d 1002 0"), take());
    assertEquals(1, Probe.classCharacters());

    peerA.consumedCode = 1002;
    Probe.key(0x0D, false);
    Probe.key(0x0D, true);
    assertEquals(List.of("key 1 d 1002 0", "key 2 d 1002 0"), take());
    assertEquals(0, Probe.classCharacters());
    assertNotEquals(0, a);
  }
}

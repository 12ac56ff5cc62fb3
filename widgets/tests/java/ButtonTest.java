package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.zel.hvl.eswt.OS;
import com.zel.hvl.r7tx.CallbackPeer;
import java.util.List;
import org.junit.jupiter.api.Test;

/** Push buttons, check boxes and radio buttons over the system's button class. */
class ButtonTest extends ControlFixture {
  static final int BM_GETCHECK = 0xF0;

  ButtonTest() {
    super(CallbackPeer.BUTTON_CLICK);
  }

  boolean checked(int button) {
    return Probe.send(button, BM_GETCHECK, 0, 0) == 1;
  }

  @Test
  void tapsFlipCheckBoxesAndRadioButtonsAndReportClicks() {
    int push = place(OS.PushButton_New(shell, 0), "push", 10, 10, 80, 24);
    int check = place(OS.Checkbox_New(shell, 0), "check", 10, 40, 80, 20);
    int radio = place(OS.RadioButton_New(shell, 0), "radio", 10, 70, 80, 20);

    tap(20, 20);
    tap(20, 50);
    tap(20, 80);
    assertEquals(List.of("push clicked", "check clicked", "radio clicked"), take());
    assertTrue(checked(check));
    assertTrue(checked(radio));

    // A second click clears the mark, for the radio button too.
    tap(20, 50);
    tap(20, 80);
    assertEquals(List.of("check clicked", "radio clicked"), take());
    assertEquals(false, checked(check));
    assertEquals(false, checked(radio));
    assertEquals(false, checked(push));
  }

  @Test
  void givingARadioButtonTheFocusDoesNotFlipIt() {
    int other = place(OS.PushButton_New(shell, 0), "other", 100, 10, 60, 24);
    int radio = place(OS.RadioButton_New(shell, 0), "radio", 10, 70, 80, 20);
    OS.Button_SetSelection(radio, true);
    OS.Control_ForceFocus(other);
    take();
    int style = Probe.windowLong(radio, GWL_STYLE);
    assertTrue(OS.Control_ForceFocus(radio));
    assertEquals(List.of(), take());
    assertTrue(checked(radio));
    assertEquals(style, Probe.windowLong(radio, GWL_STYLE));
    OS.Button_SetSelection(radio, false);
    assertEquals(false, checked(radio));
    assertEquals(List.of(), take());  // set by the program: no click
  }

  @Test
  void stylesFollowAlignmentKindAndBorder() {
    int left = place(OS.PushButton_New(shell, 0x1 | 0x4), "l", 0, 0, 10, 10);
    int centre = place(OS.PushButton_New(shell, 0x2 | 0x4), "c", 0, 0, 10, 10);
    int right = place(OS.Checkbox_New(shell, 0x4 | 0x800), "r", 0, 0, 10, 10);
    int radio = place(OS.RadioButton_New(shell, 0), "o", 0, 0, 10, 10);
    int control = 0x46010000;
    assertEquals(control | 0x100 | 0x10000 | 0x10000000, Probe.windowLong(left, GWL_STYLE));
    assertEquals(control | 0x300 | 0x10000 | 0x10000000, Probe.windowLong(centre, GWL_STYLE));
    assertEquals(control | 0x200 | 0x10002 | 0x10000000, Probe.windowLong(right, GWL_STYLE));
    assertEquals(0x200, Probe.windowLong(right, -20));
    assertEquals(control | 0x4 | 0x10000000, Probe.windowLong(radio, GWL_STYLE));
    assertEquals(false, OS.Control_InheritsBackground(left));
    assertTrue(OS.Control_InheritsBackground(right));
    assertTrue(OS.Control_InheritsBackground(radio));
  }

  @Test
  void minimumSizesFollowTheTextTheMarkAndTheBorder() {
    int push = place(OS.PushButton_New(shell, 0), "p", 0, 0, 10, 10);
    int check = place(OS.Checkbox_New(shell, 0), "c", 0, 0, 10, 10);
    int bordered = place(OS.PushButton_New(shell, 0x800), "b", 0, 0, 10, 10);
    int font = OS.Control_GetDefaultFont(push);
    int height = Probe.fontHeight(font);
    int[] empty = OS.Control_GetMinimumSize(push);
    assertArrayEquals(new int[] {12, height + 10}, empty);
    OS.Button_SetLabel(push, "Save");
    OS.Button_SetLabel(check, "Save");
    OS.Button_SetLabel(bordered, "Save");
    int[] withText = OS.Control_GetMinimumSize(push);
    assertTrue(withText[0] > 12);
    int textWidth = withText[0] - 12;
    int[] mark = OS.Control_GetMinimumSize(check);
    assertEquals(Math.max(height, 16 + 3), mark[1]);
    assertTrue(mark[0] >= 8 + 16 + textWidth, "mark " + mark[0]);
    assertArrayEquals(new int[] {withText[0] + 4, withText[1] + 4}, OS.Control_GetMinimumSize(bordered));
  }
}

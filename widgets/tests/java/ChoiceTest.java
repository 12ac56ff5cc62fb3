package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.zel.hvl.eswt.OS;
import com.zel.hvl.r7tx.CallbackPeer;
import java.util.List;
import org.junit.jupiter.api.Test;

/** Combo boxes over the system's combo box class. */
class ChoiceTest extends FormFixture {
  static final int CB_GETCOUNT = 0x146;
  static final int CB_GETITEMHEIGHT = 0x154;
  static final int CB_GETDROPPEDSTATE = 0x157;

  /** Notes the selections as "combo index" (the controls are placed without names). */
  ChoiceTest() {
    super(null, CallbackPeer.COMBO_SELECTION);
  }

  int choice(String... items) {
    int choice = place(OS.Choice_New(form), 10, 10, 120, 20);
    for (String item : items) OS.Choice_AddItem(choice, item, -1);
    return choice;
  }

  @Test
  void itemsSelectionAndTheirErrors() {
    int choice = choice("red", "green", "blue");
    assertEquals(0x210443, Probe.windowLong(choice, GWL_STYLE) & 0x2FFFFF);
    assertEquals(-1, OS.Choice_GetSelectedItemIndex(choice));
    OS.Choice_SelectItem(choice, 1);
    assertEquals(1, OS.Choice_GetSelectedItemIndex(choice));
    OS.Choice_SelectItem(choice, -1);
    assertEquals(List.of("Choice_SelectItem|-3|Unable to select item in combo"), errors());
    assertEquals(-1, OS.Choice_GetSelectedItemIndex(choice));

    OS.Choice_AddItem(choice, "amber", 1);
    OS.Choice_AddItem(choice, "far", 10);
    assertEquals(List.of("Choice_AddItem|-3|Index is out of valid range for combo"), errors());
    assertEquals(4, Probe.send(choice, CB_GETCOUNT, 0, 0));
    OS.Choice_RemoveItem(choice, 9);  // past the items: reported
    OS.Choice_RemoveItem(choice, 4);  // just past the end: refused without a report
    assertEquals(List.of("Choice_RemoveItem|-3|Invalid range of item to remove from combo"), errors());
    OS.Choice_RemoveItem(choice, 0);
    assertEquals(3, Probe.send(choice, CB_GETCOUNT, 0, 0));
    OS.Choice_RemoveAllItems(choice);
    assertEquals(0, Probe.send(choice, CB_GETCOUNT, 0, 0));
    assertEquals(List.of(), take());  // changes by the program report nothing
  }

  @Test
  void tappingAnItemReportsTheSelectionOnce() {
    int choice = choice("red", "green", "blue");
    take();
    tapOnScreen(20, 30 + 15);  // the field: drops the list
    assertEquals(1, Probe.send(choice, CB_GETDROPPEDSTATE, 0, 0));
    int[] bounds = com.zel.hvl.r7tx.OS.Control_GetBounds(choice);
    int row = Probe.send(choice, CB_GETITEMHEIGHT, 0, 0);
    int listTop = 30 + bounds[1] + bounds[3];
    tapOnScreen(20, listTop + 1 + 2 * row + row / 2);
    assertEquals(List.of("combo 2"), take());
    assertEquals(2, OS.Choice_GetSelectedItemIndex(choice));
    assertEquals(0, Probe.send(choice, CB_GETDROPPEDSTATE, 0, 0));
    // The field keeps its height; the bounds asked for are the field and the dropped list.
    assertTrue(bounds[3] < 30, "field " + bounds[3]);
  }

  /** Notes the selections, and takes the digits a user types so that the box never sees them. */
  static final class NoDigits extends CallbackPeer {
    final List<String> events;

    NoDigits(List<String> events) {
      this.events = events;
    }

    @Override
    public void comboSelection(int index) {
      events.add("combo " + index);
    }

    @Override
    public boolean keyEvent(int kind, char character, int keyCode, int modifiers) {
      return Character.isDigit(character);
    }
  }

  @Test
  void anEditableBoxTakesTypingThroughJavaAndAChosenItemFillsItsField() {
    int box = place(OS.Choice_NewWithStyle(form, 0), 10, 10, 120, 20);
    com.zel.hvl.r7tx.OS.Widget_SetData(box, new NoDigits(events));
    for (String item : new String[] {"oak", "ash", "elm"}) OS.Choice_AddItem(box, item, -1);
    assertEquals(0x210442, Probe.windowLong(box, GWL_STYLE) & 0x2FFFFF);
    OS.Control_ForceFocus(box);
    take();
    for (char c : "BIRCH42".toCharArray()) {
      Probe.key(c, false);
      Probe.key(c, true);
    }
    pump();
    assertEquals("birch", Probe.comboEditText(box));
    assertEquals(List.of(), take());  // typing is no selection
    // The button drops the list; the chosen item's text replaces what was typed.
    int[] bounds = com.zel.hvl.r7tx.OS.Control_GetBounds(box);
    tapOnScreen(10 + bounds[2] - 5, 30 + 10 + bounds[3] / 2);
    assertEquals(1, Probe.send(box, CB_GETDROPPEDSTATE, 0, 0));
    int row = Probe.send(box, CB_GETITEMHEIGHT, 0, 0);
    tapOnScreen(20, 30 + bounds[1] + bounds[3] + 1 + 2 * row + row / 2);
    assertEquals(List.of("combo 2"), take());
    assertEquals("elm", Probe.comboEditText(box));
    assertEquals(2, OS.Choice_GetSelectedItemIndex(box));
    // A selection by the program fills the field too; a read-only box has no field.
    OS.Choice_SelectItem(box, 0);
    assertEquals("oak", Probe.comboEditText(box));
    assertEquals("", Probe.comboEditText(choice("red")));
    assertEquals(List.of(), take());
  }

  @Test
  void minimumSizeMeasuresTheLongestItemUnlessItIsFarLonger() {
    int plain = choice("a", "bb");
    int withLong = choice("a", "bb", "x".repeat(40));
    int[] expected = OS.Control_GetMinimumSize(plain);
    assertArrayEquals(expected, OS.Control_GetMinimumSize(withLong));
    int empty = choice();
    int[] none = OS.Control_GetMinimumSize(empty);
    assertEquals(expected[1], none[1]);
    int grown = choice("a", "bb", "a little longer");  // less than 16 more: measured
    assertTrue(OS.Control_GetMinimumSize(grown)[0] > expected[0]);
  }
}

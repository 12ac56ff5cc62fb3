package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.zel.hvl.eswt.OS;
import com.zel.hvl.r7tx.CallbackPeer;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;

/** Text fields and areas over the system's edit class, and a form filled by taps and typing. */
class TextTest extends FormFixture {
  static final int EM_GETPASSWORDCHAR = 0xD2;

  TextTest() {
    super("form", CallbackPeer.TEXT_CHANGED, CallbackPeer.BUTTON_CLICK);
  }

  void type(String keys) {
    for (char c : keys.toCharArray()) {
      Probe.key(c, false);
      Probe.key(c, true);
    }
    pump();
  }

  @Test
  void lineEndsReachTheControlAsCarriageReturnLineFeed() {
    int area = place(OS.TextArea_New(form, 0), "area", 10, 10, 150, 80);
    String[][] cases = {
      {"a\nb", "a\r\nb"},
      {"a\r\nb", "a\r\nb"},
      {"a\r\nb\nc", "a\r\nb\nc"},  // the first line feed is paired: taken as it is
      {"\n", "\r\n"},
      {"plain", "plain"},
      {"", ""},
    };
    for (String[] c : cases) {
      OS.AbstractTextComponent_SetText(area, c[0]);
      assertEquals(c[1], OS.AbstractTextComponent_GetText(area), c[0]);
      assertEquals(c[1].length(), OS.AbstractTextComponent_GetCharCount(area));
    }
    OS.AbstractTextComponent_SetText(area, "x");
    OS.AbstractTextComponent_Replace(area, "1\n2", 1, 1);
    assertEquals("x1\r\n2", OS.AbstractTextComponent_GetText(area));
  }

  @Test
  void textsOfEveryLengthArriveWhole() {
    // Around the length that natives copy without allocating, and far past it.
    int field = place(OS.TextField_New(form, 0), "field", 10, 10, 150, 20);
    for (int length : new int[] {0, 1, 62, 63, 64, 65, 4000}) {
      StringBuilder text = new StringBuilder();
      for (int i = 0; i < length; i++) text.append(i % 3 == 0 ? '\u20AC' : (char) ('a' + i % 26));
      OS.AbstractTextComponent_SetText(field, text.toString());
      assertEquals(text.toString(), OS.AbstractTextComponent_GetText(field), "length " + length);
    }
    take();
  }

  @Test
  void setTextReportsAModificationAndReplaceDoesNot() {
    int field = place(OS.TextField_New(form, 0), "field", 10, 10, 150, 20);
    take();
    OS.AbstractTextComponent_SetText(field, "hello world");
    assertEquals(List.of("field modified"), take());
    OS.AbstractTextComponent_Replace(field, "there", 6, 11);
    assertEquals(List.of(), take());
    assertEquals("hello there", OS.AbstractTextComponent_GetText(field));
    assertArrayEquals(new int[] {11, 11}, OS.AbstractTextComponent_GetSelection(field));
    // Replace is undoable by the control's own undo.
    assertEquals(1, Probe.send(field, 0xC6, 0, 0));
  }

  @Test
  void selectionsAndTheirText() {
    int field = place(OS.TextField_New(form, 0), "field", 10, 10, 150, 20);
    OS.AbstractTextComponent_SetText(field, "abcdef");
    assertEquals("", OS.AbstractTextComponent_GetSelectionText(field));
    OS.AbstractTextComponent_SetSelection(field, 1, 4);
    assertArrayEquals(new int[] {1, 4}, OS.AbstractTextComponent_GetSelection(field));
    assertEquals("bcd", OS.AbstractTextComponent_GetSelectionText(field));
    OS.AbstractTextComponent_SelectAll(field);
    assertEquals("abcdef", OS.AbstractTextComponent_GetSelectionText(field));
    OS.AbstractTextComponent_SetCaretPosition(field, 2);
    assertArrayEquals(new int[] {2, 2}, OS.AbstractTextComponent_GetSelection(field));
    assertEquals("", OS.AbstractTextComponent_GetSelectionText(field));
    OS.AbstractTextComponent_SetSelection(field, 3, 99);  // past the end: to the end
    assertEquals("def", OS.AbstractTextComponent_GetSelectionText(field));
    take();
  }

  @Test
  void echoCharactersAndEditability() {
    int field = place(OS.TextField_New(form, 0), "field", 10, 10, 150, 20);
    OS.AbstractTextComponent_SetText(field, "secret");
    OS.AbstractTextComponent_SetEchoChar(field, '#');
    assertEquals(0x20, Probe.windowLong(field, GWL_STYLE) & 0x20);
    assertEquals('#', Probe.send(field, EM_GETPASSWORDCHAR, 0, 0));
    assertEquals("secret", OS.AbstractTextComponent_GetText(field));
    OS.AbstractTextComponent_SetEchoChar(field, (char) 0);
    assertEquals(0, Probe.windowLong(field, GWL_STYLE) & 0x20);
    assertEquals(0, Probe.send(field, EM_GETPASSWORDCHAR, 0, 0));

    OS.AbstractTextComponent_SetEditable(field, false);
    assertEquals(0x800, Probe.windowLong(field, GWL_STYLE) & 0x800);
    OS.Control_ForceFocus(field);
    take();
    type("X");
    assertEquals("secret", OS.AbstractTextComponent_GetText(field));
    OS.AbstractTextComponent_SetEditable(field, true);
    assertEquals(0, Probe.windowLong(field, GWL_STYLE) & 0x800);
    take();
  }

  @Test
  void stylesOfFieldsAndAreas() {
    int field = place(OS.TextField_New(form, 0x800), "f", 0, 0, 10, 10);
    int plainArea = place(OS.TextArea_New(form, 0), "a", 0, 0, 10, 10);
    int barred = place(OS.TextArea_New(form, 0x10000 | 0x20000), "b", 0, 0, 10, 10);
    int wrapped = place(OS.TextArea_New(form, 0x10000 | 0x100), "w", 0, 0, 10, 10);
    int control = 0x46010000 | 0x10000000;
    assertEquals(control | 0x80 | 0x800000, Probe.windowLong(field, GWL_STYLE));
    assertEquals(control | 0x184 | 0x40, Probe.windowLong(plainArea, GWL_STYLE));
    assertEquals(control | 0x100000 | 0x200000 | 0x104, Probe.windowLong(barred, GWL_STYLE));
    assertEquals(control | 0x104 | 0x40, Probe.windowLong(wrapped, GWL_STYLE));
  }

  @Test
  void minimumSizesByColumnsRowsAndText() {
    int field = place(OS.TextField_New(form, 0), "f", 0, 0, 10, 10);
    int area = place(OS.TextArea_New(form, 0), "a", 0, 0, 10, 10);
    int height = Probe.fontHeight(OS.Control_GetDefaultFont(field));
    int average = (OS.TextArea_GetMinimumSize(area, 1, 10)[0] - OS.TextArea_GetMinimumSize(area, 1, 0)[0]) / 10;
    assertTrue(average > 0);
    // Ten columns of a field: ten times the average width times 1.4, plus the margins (1 + 1).
    assertArrayEquals(new int[] {10 * (int) (average * 1.4) + 2, height}, OS.TextField_GetMinimumSize(field, 10));
    assertArrayEquals(new int[] {5 * average + 2, 3 * height}, OS.TextArea_GetMinimumSize(area, 3, 5));
    int bordered = place(OS.TextField_New(form, 0x800 | 0x20000), "b", 0, 0, 10, 10);
    assertArrayEquals(new int[] {10 * (int) (average * 1.4) + 2 + 13 + 5, height + 5},
        OS.TextField_GetMinimumSize(bordered, 10));
    // The control's own rule: empty text counts as 64 wide, one line high.
    assertArrayEquals(new int[] {64 + 2 + 2, height + 2}, OS.Control_GetMinimumSize(field));
    OS.AbstractTextComponent_SetText(area, "a\nb\nc");
    assertEquals(3 * height + 2, OS.Control_GetMinimumSize(area)[1]);
  }

  @Test
  void aFormFilledByTapsAndTyping() {
    int name = place(OS.TextField_New(form, 0x800), "name", 10, 10, 150, 22);
    int notes = place(OS.TextArea_New(form, 0x800), "notes", 10, 40, 150, 60);
    int agree = place(OS.Checkbox_New(form, 0), "agree", 10, 110, 150, 20);
    OS.Button_SetLabel(agree, "Agree");
    take();
    tap(20, 20);
    type("AB");
    tap(20, 50);
    type("C");
    Probe.key(0x0D, false);
    Probe.key(0x0D, true);
    type("D");
    tap(15, 120);
    assertEquals("ab", OS.AbstractTextComponent_GetText(name));
    assertEquals("c\r\nd", OS.AbstractTextComponent_GetText(notes));
    assertEquals(1, Probe.send(agree, 0xF0, 0, 0));
    List<String> seen = take();
    List<String> mine = new ArrayList<>();
    for (String e : seen) if (!e.startsWith("form")) mine.add(e);
    assertEquals(List.of("name modified", "name modified", "notes modified", "notes modified", "notes modified",
        "agree clicked"), mine);
  }
}

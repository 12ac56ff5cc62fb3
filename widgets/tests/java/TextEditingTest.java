package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.zel.hvl.eswt.OS;
import com.zel.hvl.r7tx.CallbackPeer;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;

/** What Java sees of editing in text fields and areas: typing, the clipboard keys, undo, wrapping. */
class TextEditingTest extends ControlFixture {
  static final int VK_CONTROL = 0x11;
  static final int VK_BACK = 0x08;
  static final int VK_END = 0x23;
  static final int EM_GETLINECOUNT = 0xBA;
  static final int EM_CANUNDO = 0xC6;

  static final class Peer extends CallbackPeer {
    final String name;
    final List<String> events;

    Peer(String name, List<String> events) {
      this.name = name;
      this.events = events;
    }

    @Override
    public void textChanged() {
      events.add(name + " modified");
    }
  }

  private int form;

  @Override
  void populate() {
    form = place(OS.Composite_New(shell, 0), "form", 0, 0, 200, 200);
  }

  @Override
  CallbackPeer peer(String name) {
    return new Peer(name, events);
  }

  void press(int virtualKey) {
    Probe.key(virtualKey, false);
    Probe.key(virtualKey, true);
  }

  void type(String keys) {
    for (char c : keys.toCharArray()) press(c);
    pump();
  }

  void control(char letter) {
    Probe.key(VK_CONTROL, false);
    press(letter);
    Probe.key(VK_CONTROL, true);
    pump();
  }

  List<String> take() {
    pump();
    List<String> taken = new ArrayList<>(events);
    events.clear();
    return taken;
  }

  @Test
  void typingReachesTheTextAndReportsEachChange() {
    int field = place(OS.TextField_New(form, 0), "field", 10, 10, 150, 22);
    OS.Control_ForceFocus(field);
    take();
    type("FIELD");
    press(VK_BACK);
    pump();
    assertEquals("fiel", OS.AbstractTextComponent_GetText(field));
    assertEquals(List.of("field modified", "field modified", "field modified", "field modified", "field modified",
        "field modified"), take());
    // A long text takes further keys at its end.
    StringBuilder longText = new StringBuilder();
    for (int i = 0; i < 2000; i++) longText.append("note ");
    OS.AbstractTextComponent_SetText(field, longText.toString());
    OS.AbstractTextComponent_SetCaretPosition(field, longText.length());
    type("X");
    assertEquals(longText + "x", OS.AbstractTextComponent_GetText(field));
    take();
  }

  @Test
  void clipboardKeysCopyCutAndPaste() {
    int from = place(OS.TextField_New(form, 0), "from", 10, 10, 150, 22);
    int to = place(OS.TextField_New(form, 0), "to", 10, 40, 150, 22);
    OS.AbstractTextComponent_SetText(from, "north east");
    OS.AbstractTextComponent_SetSelection(from, 0, 5);
    OS.Control_ForceFocus(from);
    control('C');
    assertEquals("north east", OS.AbstractTextComponent_GetText(from));
    OS.Control_ForceFocus(to);
    control('V');
    assertEquals("north", OS.AbstractTextComponent_GetText(to));
    take();
    OS.Control_ForceFocus(from);
    OS.AbstractTextComponent_SetSelection(from, 5, 10);
    control('X');
    assertEquals("north", OS.AbstractTextComponent_GetText(from));
    assertEquals(List.of("from modified"), take());
    OS.Control_ForceFocus(to);
    OS.AbstractTextComponent_SetCaretPosition(to, 0);
    control('V');
    assertEquals(" eastnorth", OS.AbstractTextComponent_GetText(to));
    assertEquals(List.of("to modified"), take());
  }

  @Test
  void undoTakesBackARunOfTypingAndUndoingItRedoes() {
    int area = place(OS.TextArea_New(form, 0), "area", 10, 10, 150, 80);
    OS.AbstractTextComponent_SetText(area, "reading");
    OS.Control_ForceFocus(area);
    press(VK_END);
    type(" OK");
    assertEquals("reading ok", OS.AbstractTextComponent_GetText(area));
    assertEquals(1, Probe.send(area, EM_CANUNDO, 0, 0));
    take();
    control('Z');
    assertEquals("reading", OS.AbstractTextComponent_GetText(area));
    assertEquals(List.of("area modified"), take());
    control('Z');
    assertEquals("reading ok", OS.AbstractTextComponent_GetText(area));
    assertEquals(List.of("area modified"), take());
  }

  @Test
  void wrappedAreasCountTheirWrappedLines() {
    int wrapped = place(OS.TextArea_New(form, 0x10000 | 0x100), "wrapped", 10, 10, 100, 80);
    int across = place(OS.TextArea_New(form, 0), "across", 10, 100, 100, 80);
    String note = "the quick brown fox jumps over the lazy dog and runs away";
    OS.AbstractTextComponent_SetText(wrapped, note);
    OS.AbstractTextComponent_SetText(across, note);
    assertEquals(1, Probe.send(across, EM_GETLINECOUNT, 0, 0));
    int lines = Probe.send(wrapped, EM_GETLINECOUNT, 0, 0);
    assertTrue(lines > 2, "lines: " + lines);
    // Typing at the end wraps as it goes; the text itself has no line breaks.
    OS.Control_ForceFocus(wrapped);
    OS.AbstractTextComponent_SetCaretPosition(wrapped, note.length());
    type(" AND BACK AGAIN TO THE DEN");
    assertTrue(Probe.send(wrapped, EM_GETLINECOUNT, 0, 0) > lines);
    assertEquals(note + " and back again to the den", OS.AbstractTextComponent_GetText(wrapped));
    take();
  }
}

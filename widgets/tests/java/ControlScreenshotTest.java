package com.zel.hvl.test;


import com.zel.hvl.eswt.OS;
import java.io.IOException;
import org.junit.jupiter.api.Test;

/**
 * Each control kind as the screen shows it, compared pixel for pixel with the reference pictures
 * in widgets/tests/screenshots (VORK_UPDATE_SCREENSHOTS=1 writes them; look at each before
 * committing it).
 */
class ControlScreenshotTest extends ControlFixture {
  @Override
  int screenDepth() {
    return 32;
  }

  @Override
  int openShell() {
    return Probe.newShell(display, 0, 0, 240, 320);
  }

  /** The screen's pixels of the area, once the queue is handled, against the reference. */
  void compare(String name, int left, int top, int width, int height) throws IOException {
    pump();
    Screenshots.compare(name, Screenshots.screen(left, top, width, height), width, height);
  }

  /** The new button placed at (10, y) with its label. */
  int placeButton(int button, String label, int y, int width, int height) {
    place(button, 10, y, width, height);
    OS.Button_SetLabel(button, label);
    return button;
  }

  /** The new label placed at (10, y), 140 wide, with its text. */
  int placeLabel(int label, String text, int y, int height) {
    place(label, 10, y, 140, height);
    OS.Label_SetText(label, text);
    return label;
  }

  @Test
  void buttons() throws IOException {
    placeButton(OS.PushButton_New(shell, 0), "Save", 10, 90, 26);
    OS.Button_SetSelection(placeButton(OS.Checkbox_New(shell, 0), "Checked", 44, 110, 20), true);
    placeButton(OS.Checkbox_New(shell, 0), "Unchecked", 66, 110, 20);
    OS.Button_SetSelection(placeButton(OS.RadioButton_New(shell, 0), "Chosen", 88, 110, 20), true);
    placeButton(OS.RadioButton_New(shell, 0), "Other", 110, 110, 20);
    compare("buttons", 0, 0, 130, 140);
  }

  @Test
  void labels() throws IOException {
    placeLabel(OS.Label_New(shell, 0), "Left label", 10, 20);
    OS.Label_SetAlignment(placeLabel(OS.Label_New(shell, 0x2 | 0x800), "Centred", 36, 30), 2);
    OS.Label_SetAlignment(placeLabel(OS.Label_New(shell, 0), "Right", 72, 20), 4);
    compare("labels", 0, 0, 160, 100);
  }

  @Test
  void texts() throws IOException {
    int field = place(OS.TextField_New(shell, 0x800), 10, 10, 140, 22);
    OS.AbstractTextComponent_SetText(field, "Meter 42");
    int area = place(OS.TextArea_New(shell, 0x800 | 0x20000), 10, 40, 140, 60);
    OS.AbstractTextComponent_SetText(area, "First line\nSecond line");
    OS.AbstractTextComponent_SetSelection(area, 0, 5);
    int secret = place(OS.TextField_New(shell, 0x800), 10, 108, 140, 22);
    OS.AbstractTextComponent_SetText(secret, "secret");
    OS.AbstractTextComponent_SetEchoChar(secret, '*');
    compare("texts", 0, 0, 160, 140);
  }

  @Test
  void lists() throws IOException {
    int list = place(OS.List_New(shell, 0x800 | 0x20000), 10, 10, 140, 80);
    for (int i = 0; i < 8; i++) OS.List_Add(list, "Reading " + i, -1);
    OS.List_Select(list, 2);
    compare("lists", 0, 0, 160, 100);
  }

  @Test
  void scrollablesOwnBars() throws IOException {
    // Both bars with a corner between them; a third of the range shown, a third of the way down.
    int both = place(OS.Composite_New(shell, 0x800 | 0x10000 | 0x20000), 10, 10, 120, 90);
    int vertical = OS.Scrollable_GetVerticalBar(both);
    OS.Adjustable_SetMaximum(vertical, 90);
    OS.Adjustable_SetVisibleAmount(vertical, 30);
    OS.Adjustable_SetValue(vertical, 30);
    int horizontal = OS.Scrollable_GetHorizontalBar(both);
    OS.Adjustable_SetVisibleAmount(horizontal, 10);
    OS.Adjustable_SetValue(horizontal, 90);
    // A disabled bar: grey arrows and no thumb.
    int disabled = place(OS.Composite_New(shell, 0x800 | 0x20000), 140, 10, 40, 90);
    OS.Scrollable_SetAdjustableEnabled(disabled, OS.Scrollable_GetVerticalBar(disabled), false);
    compare("scrollable-bars", 0, 0, 190, 110);
  }

  @Test
  void choices() throws IOException {
    int choice = place(OS.Choice_New(shell), 10, 10, 140, 22);
    OS.Choice_AddItem(choice, "Water", -1);
    OS.Choice_AddItem(choice, "Gas", -1);
    OS.Choice_SelectItem(choice, 1);
    compare("choices", 0, 0, 160, 40);
  }

  @Test
  void scrollBars() throws IOException {
    int vertical = place(OS.Scrollbar_New(shell), 10, 10, 13, 100);
    OS.Adjustable_SetValue(vertical, 30);
    int horizontal = place(OS.Scrollbar_New(shell), 30, 10, 120, 13);
    OS.Scrollbar_SetOrientation(horizontal, 16);
    OS.Adjustable_SetVisibleAmount(horizontal, 40);
    OS.Adjustable_SetValue(horizontal, 60);
    int disabled = place(OS.Scrollbar_New(shell), 30, 30, 120, 13);
    OS.Scrollbar_SetOrientation(disabled, 16);
    OS.Control_SetEnabled(disabled, false);
    compare("scrollbars", 0, 0, 160, 120);
  }
}

package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.fail;

import com.zel.hvl.eswt.OS;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import javax.imageio.ImageIO;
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

  /** The framebuffer's pixels of the area (the pointer is not drawn). */
  void compare(String name, int left, int top, int width, int height) throws IOException {
    pump();
    BufferedImage got = new BufferedImage(width, height, BufferedImage.TYPE_INT_RGB);
    for (int y = 0; y < height; y++) {
      for (int x = 0; x < width; x++) {
        int c = Probe.screenPixel(left + x, top + y);  // 0x00BBGGRR
        got.setRGB(x, y, ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF));
      }
    }
    Path references = Paths.get(System.getenv("VORK_SCREENSHOTS"));
    Path out = Paths.get(System.getenv("VORK_SCREENSHOT_OUT"));
    Files.createDirectories(out);
    File actual = out.resolve(name + ".png").toFile();
    ImageIO.write(got, "png", actual);
    Path reference = references.resolve(name + ".png");
    if ("1".equals(System.getenv("VORK_UPDATE_SCREENSHOTS"))) {
      ImageIO.write(got, "png", reference.toFile());
      return;
    }
    BufferedImage want = ImageIO.read(reference.toFile());
    if (want.getWidth() != width || want.getHeight() != height) fail(name + ": size differs; actual in " + actual);
    int differing = 0;
    BufferedImage difference = new BufferedImage(width, height, BufferedImage.TYPE_INT_RGB);
    for (int y = 0; y < height; y++) {
      for (int x = 0; x < width; x++) {
        boolean same = (want.getRGB(x, y) & 0xFFFFFF) == (got.getRGB(x, y) & 0xFFFFFF);
        if (!same) differing++;
        int grey = ((got.getRGB(x, y) >> 8) & 0xFF) / 3 + 96;
        difference.setRGB(x, y, same ? grey * 0x010101 : 0xFF0000);
      }
    }
    if (differing > 0) {
      File diff = out.resolve(name + "-difference.png").toFile();
      ImageIO.write(difference, "png", diff);
      fail(name + ": " + differing + " pixels differ; actual in " + actual + ", difference in " + diff);
    }
  }

  @Test
  void buttons() throws IOException {
    int push = place(OS.PushButton_New(shell, 0), 10, 10, 90, 26);
    OS.Button_SetLabel(push, "Save");
    int check = place(OS.Checkbox_New(shell, 0), 10, 44, 110, 20);
    OS.Button_SetLabel(check, "Checked");
    OS.Button_SetSelection(check, true);
    int unchecked = place(OS.Checkbox_New(shell, 0), 10, 66, 110, 20);
    OS.Button_SetLabel(unchecked, "Unchecked");
    int radio = place(OS.RadioButton_New(shell, 0), 10, 88, 110, 20);
    OS.Button_SetLabel(radio, "Chosen");
    OS.Button_SetSelection(radio, true);
    int other = place(OS.RadioButton_New(shell, 0), 10, 110, 110, 20);
    OS.Button_SetLabel(other, "Other");
    compare("buttons", 0, 0, 130, 140);
  }

  @Test
  void labels() throws IOException {
    int left = place(OS.Label_New(shell, 0), 10, 10, 140, 20);
    OS.Label_SetText(left, "Left label");
    int centred = place(OS.Label_New(shell, 0x2 | 0x800), 10, 36, 140, 30);
    OS.Label_SetText(centred, "Centred");
    OS.Label_SetAlignment(centred, 2);
    int right = place(OS.Label_New(shell, 0), 10, 72, 140, 20);
    OS.Label_SetText(right, "Right");
    OS.Label_SetAlignment(right, 4);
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

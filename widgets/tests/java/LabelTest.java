package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.zel.hvl.eswt.OS;
import org.junit.jupiter.api.Test;

/** Labels over the system's static class. */
class LabelTest extends ControlFixture {

  int style(int label) {
    return Probe.windowLong(label, GWL_STYLE) & 0xFFFF;
  }

  @Test
  void stylesAndAlignment() {
    int plain = place(OS.Label_New(shell, 0), 0, 0, 50, 20);
    int wrapping = place(OS.Label_New(shell, 0x100), 0, 0, 50, 20);
    int centred = place(OS.Label_New(shell, 0x2 | 0x800), 0, 0, 50, 20);
    assertEquals(0x100 | 0x80 | 0xC, style(plain));
    assertEquals(0, Probe.windowLong(plain, GWL_STYLE) & 0x10000);  // no tab stop
    assertEquals(0x100 | 0x80, style(wrapping));
    assertEquals(0x100 | 0x80 | 0xC | 0x200, style(centred));
    assertEquals(0x20000, Probe.windowLong(centred, -20));
    assertTrue(OS.Control_InheritsBackground(plain));

    int[][] cases = {{1, 0xC}, {4, 0x2}, {2, 0x1}, {7, 0x0}};
    for (int[] c : cases) {
      OS.Label_SetAlignment(plain, c[0]);
      assertEquals(0x100 | 0x80 | c[1], style(plain), "alignment " + c[0]);
    }
    OS.Label_SetAlignment(wrapping, 1);
    assertEquals(0x100 | 0x80, style(wrapping));
    OS.Label_SetAlignment(centred, 2);
    assertEquals(0x100 | 0x80 | 0x1 | 0x200, style(centred));
  }

  @Test
  void aCentredLabelPaintsItsTextInTheMiddle() {
    Probe.setScreen(240, 320, 32, 96);
    int label = place(OS.Label_New(shell, 0x2), 20, 20, 160, 40);
    OS.Label_SetText(label, "Mid");
    OS.Label_SetAlignment(label, 2);
    pump();
    int background = Probe.screenPixel(21, 51);
    int left = 200, right = 0, top = 200, bottom = 0;
    for (int y = 50; y < 90; y++) {
      for (int x = 20; x < 180; x++) {
        if (Probe.screenPixel(x, y) != background) {
          left = Math.min(left, x);
          right = Math.max(right, x);
          top = Math.min(top, y);
          bottom = Math.max(bottom, y);
        }
      }
    }
    assertTrue(right > left, "no text drawn");
    int middle = (left + right) / 2;
    assertTrue(Math.abs(middle - 100) <= 2, "horizontal middle " + middle);
    int vertical = (top + bottom) / 2;
    assertTrue(Math.abs(vertical - 70) <= 3, "vertical middle " + vertical);
  }

  @Test
  void minimumSizeOfTextAndEmptyLabels() {
    int label = place(OS.Label_New(shell, 0), 0, 0, 50, 20);
    int bordered = place(OS.Label_New(shell, 0x800), 0, 0, 50, 20);
    int height = Probe.fontHeight(OS.Control_GetDefaultFont(label));
    assertArrayEquals(new int[] {2, height}, OS.Control_GetMinimumSize(label));
    assertArrayEquals(new int[] {4, height + 2}, OS.Control_GetMinimumSize(bordered));
    OS.Label_SetText(label, "Name:");
    int[] size = OS.Control_GetMinimumSize(label);
    assertTrue(size[0] > 10);
    assertEquals(height, size[1]);
    OS.Label_SetText(label, "Name:\tX");
    assertTrue(OS.Control_GetMinimumSize(label)[0] > size[0]);
  }
}

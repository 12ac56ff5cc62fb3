package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.zel.hvl.eswt.OS;
import org.junit.jupiter.api.Test;

/** A control's font decides its measured size, and the default font puts the size back. */
class ControlFontTest extends ControlFixture {
  @Test
  void aLargerFontMakesAPushButtonLargerAndTheDefaultFontPutsItBack() {
    int push = place(OS.PushButton_New(shell, 0), 0, 0, 60, 30);
    OS.Button_SetLabel(push, "Save");
    int[] plain = OS.Control_GetMinimumSize(push);
    int large = com.zel.hvl.r7tx.OS.Font_New(0, "Tahoma", 24, 0);
    OS.Control_SetFont(push, large);
    pump();
    int[] enlarged = OS.Control_GetMinimumSize(push);
    assertTrue(enlarged[0] > plain[0] + 10 && enlarged[1] > plain[1] + 10,
        plain[0] + "x" + plain[1] + " then " + enlarged[0] + "x" + enlarged[1]);
    OS.Control_SetFont(push, 0);
    assertArrayEquals(plain, OS.Control_GetMinimumSize(push));
    com.zel.hvl.r7tx.OS.Font_Dispose(large);
  }

  @Test
  void aLabelMeasuresWithItsFont() {
    int label = place(OS.Label_New(shell, 0), 0, 0, 60, 30);
    OS.Label_SetText(label, "Save");
    int large = com.zel.hvl.r7tx.OS.Font_New(0, "Tahoma", 24, 0);
    int[] before = OS.Control_GetMinimumSize(label);
    OS.Control_SetFont(label, large);
    int[] after = OS.Control_GetMinimumSize(label);
    assertTrue(after[0] > before[0] && after[1] > before[1], before[1] + " then " + after[1]);
    OS.Control_SetFont(label, 0);
    com.zel.hvl.r7tx.OS.Font_Dispose(large);
  }
}

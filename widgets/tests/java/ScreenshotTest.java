package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertTrue;

import com.zel.hvl.r7tx.OS;
import java.io.IOException;
import java.nio.file.Path;
import java.util.function.IntConsumer;
import org.junit.jupiter.api.Test;

/**
 * Drawings rendered into images and compared pixel for pixel with the reference pictures in
 * widgets/tests/screenshots. A mismatch leaves the actual picture and a difference picture (the
 * differing pixels red on grey) in VORK_SCREENSHOT_OUT. VORK_UPDATE_SCREENSHOTS=1 writes the
 * references instead; look at each one before committing it.
 */
class ScreenshotTest extends GraphicsFixture {
  void compare(String name, int image) throws IOException {
    Path actual = Screenshots.actual(name);
    assertTrue(Probe.saveImage(image, actual.toString()));
    Screenshots.compare(name, actual);
  }

  int canvas(int image) {
    int gc = OS.Image_NewGraphics(image);
    OS.Graphics_SetForeground(gc, colour(0x000000));
    OS.Graphics_SetBackground(gc, colour(0xFFFFFF));
    return gc;
  }

  /** Draws with `draw` on a canvas over a new image of the size and fill, then compares the image. */
  void drawAndCompare(String name, int width, int height, int fill, IntConsumer draw) throws IOException {
    int image = keep(OS.Image_NewFromSize(0, width, height, fill));
    int gc = canvas(image);
    draw.accept(gc);
    OS.Graphics_Dispose(gc);
    compare(name, image);
  }

  @Test
  void shapes() throws IOException {
    drawAndCompare("shapes", 120, 90, 0xF0F0E0, gc -> {
      OS.Graphics_SetBackground(gc, colour(0x3366CC));
      OS.Graphics_FillRectangle(gc, 4, 4, 30, 20);
      OS.Graphics_SetForeground(gc, colour(0xCC2200));
      OS.Graphics_DrawRectangle(gc, 4, 4, 30, 20);
      OS.Graphics_SetBackground(gc, colour(0x22AA44));
      OS.Graphics_FillOval(gc, 40, 4, 34, 20);
      OS.Graphics_DrawOval(gc, 40, 4, 34, 20);
      OS.Graphics_SetBackground(gc, colour(0xEECC00));
      OS.Graphics_FillRoundRectangle(gc, 80, 4, 34, 20, 12, 10);
      OS.Graphics_DrawRoundRectangle(gc, 80, 4, 34, 20, 12, 10);
      OS.Graphics_SetForeground(gc, colour(0x000000));
      OS.Graphics_SetLineWidth(gc, 3);
      OS.Graphics_DrawLine(gc, 4, 32, 60, 44);
      OS.Graphics_SetLineWidth(gc, 1);
      OS.Graphics_DrawPolyline(gc, new int[] {64, 44, 74, 30, 84, 44, 94, 30, 104, 44}, 10);
      OS.Graphics_SetBackground(gc, colour(0x9933CC));
      int[] star = {20, 50, 26, 80, 4, 60, 36, 60, 14, 80};
      OS.Graphics_FillPolygon(gc, star, star.length);
      OS.Graphics_DrawPolygon(gc, star, star.length);
      OS.Graphics_SetBackground(gc, colour(0xFF8800));
      OS.Graphics_FillArc(gc, 44, 50, 30, 30, 30, 120);
      OS.Graphics_DrawArc(gc, 44, 50, 30, 30, 180, 270);
      OS.Graphics_SetForeground(gc, colour(0x0000FF));
      OS.Graphics_DrawArc(gc, 80, 50, 34, 34, 0, 720);
    });
  }

  @Test
  void text() throws IOException {
    int font = OS.Font_New(0, "Tahoma", 9, 0);
    int bold = OS.Font_New(0, "Courier New", 9, 2);
    drawAndCompare("text", 160, 80, 0xFFFFFF, gc -> {
      OS.Graphics_SetFont(gc, font);
      OS.Graphics_SetBackground(gc, colour(0xDDEEFF));
      OS.Graphics_DrawString(gc, "Opaque &Label", 2, 2, 4);
      OS.Graphics_DrawString(gc, "Tab\there", 2, 18, 2 | 8);
      OS.Graphics_SetFont(gc, bold);
      OS.Graphics_SetForeground(gc, colour(0x990000));
      OS.Graphics_DrawString(gc, "two\nlines", 90, 2, 1 | 8);
      OS.Graphics_SetBackground(gc, colour(0x444444));
      OS.Graphics_FillRectangle(gc, 0, 40, 160, 40);
      com.zel.hvl.eswt.OS.Graphics_SetXORMode(gc, true);
      OS.Graphics_SetForeground(gc, colour(0xFFFF00));
      OS.Graphics_DrawString(gc, "XOR transparent", 4, 44, 8);
      OS.Graphics_DrawString(gc, "XOR opaque", 4, 60, 0);
    });
    OS.Font_Dispose(font);
    OS.Font_Dispose(bold);
  }

  @Test
  void images() throws IOException {
    drawAndCompare("images", 100, 60, 0x808080, gc -> {
      OS.Graphics_SetBackground(gc, colour(0xFFFFFF));
      OS.Graphics_FillRectangle(gc, 0, 0, 50, 60);
      // A gradient with a falling alpha.
      int[] argb = new int[24 * 24];
      for (int y = 0; y < 24; y++)
        for (int x = 0; x < 24; x++) argb[y * 24 + x] = ((255 - x * 10) << 24) | (y * 10 << 16) | 0x0040C0;
      int alpha = keep(OS.Image_NewFromIntData(0, 24, 24, argb, 32, -1, -1, null));
      OS.Graphics_DrawImage(gc, alpha, 38, 4);
      // A GIF with a transparent index drawn twice, once stretched.
      byte[] pixels = new byte[64];
      for (int i = 0; i < 64; i++) pixels[i] = (byte) ((i / 8 + i % 8) % 4);
      byte[] gif = Probe.makeGif(8, 8, 0, 0, 8, 8, false, 0, pixels);
      int checker = keep(OS.Image_NewFromFileData(0, gif, gif.length));
      OS.Graphics_DrawImage(gc, checker, 4, 36);
      OS.Graphics_DrawImage(gc, checker, 54, 40);
      com.zel.hvl.eswt.OS.Graphics_DrawImageRegion(gc, checker, 0, 0, 8, 8, 66, 30, 28, 24);
      // The gradient turned round, drawn as a plain image.
      int turned = keep(com.zel.hvl.eswt.OS.Image_Flip(alpha, true, true, 0, 0, 24, 24));
      OS.Graphics_DrawImage(gc, turned, 66, 2);
    });
  }
}

package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.zel.hvl.r7tx.OS;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;

/** Graphics contexts drawing into images and onto the screen. */
class GraphicsTest extends GraphicsFixture {
  static final int WHITE = 0xFFFFFF, BLACK = 0;

  int image(int width, int height, int fill) {
    return keep(OS.Image_NewFromSize(0, width, height, fill));
  }

  /** A context on a fresh image: black foreground, white background. */
  int canvas(int image) {
    int gc = OS.Image_NewGraphics(image);
    contexts.add(gc);
    OS.Graphics_SetForeground(gc, colour(BLACK));
    OS.Graphics_SetBackground(gc, colour(WHITE));
    return gc;
  }

  /** The same, filling in black. */
  int blackFillCanvas(int image) {
    int gc = canvas(image);
    OS.Graphics_SetBackground(gc, colour(BLACK));
    return gc;
  }

  static String picture(int image, int ink) {
    int[] bounds = OS.Image_GetBounds(image);
    StringBuilder out = new StringBuilder();
    for (int y = 0; y < bounds[3]; y++) {
      for (int x = 0; x < bounds[2]; x++) out.append(Probe.imagePixel(image, x, y) == ink ? '#' : '.');
      out.append('\n');
    }
    return out.toString();
  }

  static int[] pixels(int image) {
    int[] bounds = OS.Image_GetBounds(image);
    int[] out = new int[bounds[2] * bounds[3]];
    for (int y = 0; y < bounds[3]; y++)
      for (int x = 0; x < bounds[2]; x++) out[y * bounds[2] + x] = Probe.imagePixel(image, x, y);
    return out;
  }

  /** Draws with a fresh canvas of the size and answers the picture. */
  interface Drawing {
    void draw(int gc);
  }

  String drawn(int width, int height, Drawing drawing) {
    int image = image(width, height, WHITE);
    drawing.draw(canvas(image));
    return picture(image, BLACK);
  }

  @Test
  void linesIncludeTheirEndPointAndAPointIsOnePixel() {
    assertEquals(".....\n.#...\n.....\n", drawn(5, 3, gc -> OS.Graphics_DrawLine(gc, 1, 1, 1, 1)));
    assertEquals("####.\n.....\n", drawn(5, 2, gc -> OS.Graphics_DrawLine(gc, 0, 0, 3, 0)));
    assertEquals(List.of(), recorder.calls);
  }

  // Coordinates and sizes at the ends of the int range draw what lies on the image and nothing
  // else; none of them overflows on the way (the sanitizer build stops on signed overflow).
  @Test
  void extremeCoordinatesDrawOnlyWhatIsOnTheImage() {
    final int max = Integer.MAX_VALUE, min = Integer.MIN_VALUE;
    // Boxes wholly off the image, and boxes that reach across it from far outside.
    int[][] far = {{max, max, max, max}, {max - 1, 0, max, 2}, {0, max, 3, max}, {min, min, min, min},
        {min, -5, -1, min}};
    int[][] across = {{0, 0, max, max}, {min, 2, max, 2}};
    String blank = drawn(6, 4, gc -> {});
    String farOnly = drawn(6, 4, gc -> {
      for (int[] b : far) {
        OS.Graphics_DrawRectangle(gc, b[0], b[1], b[2], b[3]);
        OS.Graphics_DrawOval(gc, b[0], b[1], b[2], b[3]);
        OS.Graphics_DrawArc(gc, b[0], b[1], b[2], b[3], max, min);
        OS.Graphics_DrawRoundRectangle(gc, b[0], b[1], b[2], b[3], max, min);
        OS.Graphics_DrawLine(gc, b[0], b[1], b[2], b[3]);
        OS.Graphics_DrawString(gc, "x", b[0], b[1], 0);
        OS.Graphics_DrawPolygon(gc, b, 4);
        OS.Graphics_DrawPolyline(gc, b, 4);
      }
    });
    assertEquals(blank, farOnly);
    // Rectangles and lines that cross the image are drawn where they cross it.
    String outlined = drawn(6, 4, gc -> {
      for (int[] b : across) {
        OS.Graphics_DrawRectangle(gc, b[0], b[1], b[2], b[3]);
        OS.Graphics_DrawLine(gc, b[0], b[1], b[2], b[3]);
      }
    });
    assertEquals("######\n##....\n######\n#..#..\n", outlined);
    String filled = drawn(6, 4, gc -> {
      OS.Graphics_SetForeground(gc, colour(WHITE));
      OS.Graphics_SetBackground(gc, colour(BLACK));
      OS.Graphics_FillRectangle(gc, min, min, max, max);  // ends left of and above the image
      OS.Graphics_FillOval(gc, max, max, max, max);
      OS.Graphics_FillArc(gc, max, 0, max, max, min, max);
      OS.Graphics_FillRoundRectangle(gc, 0, max, max, max, min, min);
      OS.Graphics_FillPolygon(gc, new int[] {min, min, max, min, max, min + 1}, 6);
      com.zel.hvl.eswt.OS.Graphics_FillBackground(gc, colour(BLACK), max, max, max, max);
      com.zel.hvl.eswt.OS.Graphics_CopyArea(gc, max, max, max, max, min, min);
      OS.Graphics_SetClipping(gc, max, max, max, max);
      OS.Graphics_SetClipping(gc, min, min, max, max);
      OS.Graphics_SetClipping(gc, -1, -1, max, max);
      OS.Graphics_FillRectangle(gc, -1, -1, max, max);
    });
    assertEquals(blank.replace('.', '#'), filled);  // the last fill covers the image; the rest nothing
    int source = image(3, 3, 0x123456);
    String images = drawn(6, 4, gc -> {
      OS.Graphics_DrawImage(gc, source, max, max);
      OS.Graphics_DrawImage(gc, source, min, min);
      com.zel.hvl.eswt.OS.Graphics_DrawImageRegion(gc, source, max, max, max, max, min, min, max, max);
      com.zel.hvl.eswt.OS.Graphics_DrawImageRegion(gc, source, 0, 0, 3, 3, max, max, max, max);
    });
    assertEquals(blank, images);
    // Pixel access reads only what lies on the image: of all the boxes only (0, 0, max, max)
    // reaches it, and its pixels fill the array row by row.
    int[] out = {7, 7, 7, 7};
    for (int[] b : far) OS.Image_GetRGB(source, b[0], b[1], b[2], b[3], 0, 2, out);
    assertArrayEquals(new int[] {7, 7, 7, 7}, out);
    for (int[] b : across) OS.Image_GetRGB(source, b[0], b[1], b[2], b[3], 0, 2, out);
    assertArrayEquals(new int[] {0xFF123456, 0xFF123456, 0xFF123456, 0xFF123456}, out);
    com.zel.hvl.eswt.OS.Image_SetRGB(source, max, min, 0);
    assertEquals(List.of(), recorder.calls);
  }

  @Test
  void arcsFollowTheirAnglesAndWrapAtAFullTurn() {
    String full = drawn(21, 15, gc -> OS.Graphics_DrawArc(gc, 0, 0, 20, 14, 0, 360));
    assertEquals(full, drawn(21, 15, gc -> OS.Graphics_DrawArc(gc, 0, 0, 20, 14, 0, 720)));
    assertEquals(full, drawn(21, 15, gc -> OS.Graphics_DrawArc(gc, 20, 14, -20, -14, 0, 360)));
    // -90 from 0 is the quadrant from -90 to 0: the lower right one.
    String quadrant = drawn(21, 15, gc -> OS.Graphics_DrawArc(gc, 0, 0, 20, 14, 0, -90));
    assertEquals(quadrant, drawn(21, 15, gc -> OS.Graphics_DrawArc(gc, 0, 0, 20, 14, 270, 90)));
    String[] rows = quadrant.split("\n");
    assertTrue(rows[14].contains("#") && !rows[0].contains("#"));
    assertFalse(rows[10].substring(0, 10).contains("#"));
    // Nothing at all for a zero size or angle.
    String blank = drawn(21, 15, gc -> {});
    assertEquals(blank, drawn(21, 15, gc -> OS.Graphics_DrawArc(gc, 0, 0, 0, 14, 0, 90)));
    assertEquals(blank, drawn(21, 15, gc -> OS.Graphics_DrawArc(gc, 0, 0, 20, 14, 0, 0)));
  }

  @Test
  void pieFillsIncludeTheCentreAndFullTurnsDoNot() throws Exception {
    // A pie of 90 degrees is the upper right quarter, centre included.
    int pieImage = image(21, 21, WHITE);
    int pie = blackFillCanvas(pieImage);
    OS.Graphics_FillArc(pie, 0, 0, 20, 20, 0, 90);
    assertEquals(BLACK, Probe.imagePixel(pieImage, 12, 8));
    assertEquals(WHITE, Probe.imagePixel(pieImage, 8, 12));
    assertEquals(WHITE, Probe.imagePixel(pieImage, 8, 8));
    // A full turn fills the whole ellipse.
    int discImage = image(21, 21, WHITE);
    int disc = blackFillCanvas(discImage);
    OS.Graphics_FillArc(disc, 0, 0, 20, 20, 45, 360);
    assertEquals(BLACK, Probe.imagePixel(discImage, 5, 15));
    assertEquals(BLACK, Probe.imagePixel(discImage, 15, 5));
    // Width 0 draws nothing and leaves the image free for a context on another thread.
    OS.Graphics_FillArc(pie, 0, 0, 0, 20, 0, 90);
    int[] before = pixels(pieImage);
    Thread other = new Thread(() -> {
      int gc = OS.Image_NewGraphics(pieImage);
      OS.Graphics_DrawLine(gc, 0, 20, 0, 20);
      OS.Graphics_Dispose(gc);
    });
    other.start();
    other.join(TimeUnit.SECONDS.toMillis(10));
    assertFalse(other.isAlive());
    assertNotEquals(before[20 * 21], Probe.imagePixel(pieImage, 0, 20));
  }

  @Test
  void roundRectanglesDegradeToRectanglesAndArcs() {
    String rectangle = drawn(12, 10, gc -> OS.Graphics_DrawRectangle(gc, 1, 1, 9, 7));
    assertEquals(rectangle, drawn(12, 10, gc -> OS.Graphics_DrawRoundRectangle(gc, 1, 1, 9, 7, 0, 4)));
    // Arcs larger than the box are the box's size: four arcs and no straight lines.
    String large = drawn(12, 10, gc -> OS.Graphics_DrawRoundRectangle(gc, 1, 1, 9, 7, 50, 40));
    assertEquals(large, drawn(12, 10, gc -> OS.Graphics_DrawRoundRectangle(gc, 1, 1, 9, 7, 9, 7)));
    assertNotEquals(rectangle, large);
    // A negative width is the same shape further left.
    assertEquals(drawn(12, 10, gc -> OS.Graphics_DrawRoundRectangle(gc, 1, 1, 9, 7, 4, 4)),
        drawn(12, 10, gc -> OS.Graphics_DrawRoundRectangle(gc, 10, 1, -9, 7, 4, 4)));
    assertEquals(drawn(12, 10, gc -> {}), drawn(12, 10, gc -> OS.Graphics_DrawRoundRectangle(gc, 1, 1, 0, 7, 4, 4)));
  }

  @Test
  void outlinesUseTheForegroundAndFillsTheBackground() {
    int image = image(8, 6, 0x123456);
    int gc = canvas(image);
    OS.Graphics_SetForeground(gc, colour(0xFF0000));
    OS.Graphics_SetBackground(gc, colour(0x00FF00));
    OS.Graphics_FillRectangle(gc, 0, 0, 4, 3);
    OS.Graphics_DrawRectangle(gc, 4, 0, 3, 3);
    OS.Graphics_FillOval(gc, 0, 3, 4, 3);
    com.zel.hvl.eswt.OS.Graphics_FillBackground(gc, colour(0x0000FF), 6, 5, 2, 1);
    assertEquals(0x00FF00, Probe.imagePixel(image, 3, 2));
    assertEquals(0x123456, Probe.imagePixel(image, 4, 3));
    assertEquals(0xFF0000, Probe.imagePixel(image, 4, 0));
    assertEquals(0x123456, Probe.imagePixel(image, 5, 1));  // hollow inside
    assertEquals(0x00FF00, Probe.imagePixel(image, 2, 4));
    assertEquals(0x0000FF, Probe.imagePixel(image, 7, 5));
    // Polygons: outline and fill, a count larger than the array is held to the array.
    int[] triangle = {0, 0, 6, 0, 0, 5};
    int second = image(8, 6, WHITE);
    int other = canvas(second);
    OS.Graphics_SetBackground(other, colour(0x00FF00));
    OS.Graphics_FillPolygon(other, triangle, 6);
    OS.Graphics_DrawPolygon(other, triangle, 99);
    OS.Graphics_DrawPolyline(other, null, 4);
    assertEquals(BLACK, Probe.imagePixel(second, 0, 3));
    assertEquals(0x00FF00, Probe.imagePixel(second, 1, 1));
    assertEquals(WHITE, Probe.imagePixel(second, 6, 5));
    assertEquals(List.of(), recorder.calls);
  }

  @Test
  void penAndBrushObjectsAreReplacedNotPiledUp() {
    int image = image(4, 4, WHITE);
    int before = Probe.gdiObjects();
    int gc = OS.Image_NewGraphics(image);
    int red = colour(0xFF0000);
    OS.Graphics_SetForeground(gc, red);
    OS.Graphics_SetBackground(gc, red);
    int withOwn = Probe.gdiObjects();
    OS.Graphics_SetLineWidth(gc, 3);
    OS.Graphics_SetForeground(gc, colour(0x00FF00));
    OS.Graphics_SetBackground(gc, red);
    assertEquals(withOwn, Probe.gdiObjects());
    assertEquals(3, Probe.penWidth(gc));
    OS.Graphics_SetLineWidth(gc, 3);  // the same width: no new pen
    assertEquals(withOwn, Probe.gdiObjects());
    OS.Graphics_Dispose(gc);
    assertEquals(before, Probe.gdiObjects());
    // The bitmap left the disposed context, so the image can be disposed of and drawn again.
    int again = canvas(image);
    OS.Graphics_DrawLine(again, 0, 0, 0, 0);
    assertEquals(BLACK, Probe.imagePixel(image, 0, 0));
  }

  @Test
  void twoContextsOnOneImageTakeTurnsAcrossThreads() throws Exception {
    int image = image(32, 32, WHITE);
    int before = Probe.gdiObjects();
    int red = colour(0xFF0000), blue = colour(0x0000FF);
    Thread[] threads = new Thread[2];
    for (int t = 0; t < 2; t++) {
      int column = t, ink = t == 0 ? red : blue;
      threads[t] = new Thread(() -> {
        int gc = OS.Image_NewGraphics(image);
        OS.Graphics_SetForeground(gc, ink);
        for (int i = 0; i < 400; i++) OS.Graphics_DrawLine(gc, column * 16 + i % 16, 0, column * 16 + i % 16, 31);
        OS.Graphics_Dispose(gc);
      });
    }
    for (Thread thread : threads) thread.start();
    for (Thread thread : threads) thread.join(TimeUnit.SECONDS.toMillis(30));
    for (Thread thread : threads) assertFalse(thread.isAlive());
    assertEquals(0xFF0000, Probe.imagePixel(image, 3, 20));
    assertEquals(0x0000FF, Probe.imagePixel(image, 20, 3));
    assertEquals(before, Probe.gdiObjects());  // both contexts' pens are gone
    assertEquals(List.of(), recorder.calls);
  }

  @Test
  void clippingMeetsTheBaseClip() {
    int image = image(6, 4, WHITE);
    int gc = blackFillCanvas(image);
    OS.Graphics_SetClipping(gc, 10, 10, 5, 5);  // outside the image: everything is clipped away
    OS.Graphics_FillRectangle(gc, 0, 0, 6, 4);
    assertEquals(drawn(6, 4, g -> {}), picture(image, BLACK));
    OS.Graphics_SetClipping(gc, -3, 1, 5, 2);
    OS.Graphics_FillRectangle(gc, 0, 0, 6, 4);
    assertEquals("......\n##....\n##....\n......\n", picture(image, BLACK));
    com.zel.hvl.eswt.OS.Graphics_ClearClipping(gc);
    OS.Graphics_FillRectangle(gc, 0, 0, 6, 4);
    assertEquals("######\n######\n######\n######\n", picture(image, BLACK));
    assertEquals(List.of(), recorder.calls);
  }

  @Test
  void xorDrawingTwiceRestoresThePicture() {
    int image = image(80, 30, WHITE);
    int gc = canvas(image);
    OS.Graphics_SetBackground(gc, colour(0x336699));
    OS.Graphics_FillRectangle(gc, 10, 5, 40, 20);
    int[] before = pixels(image);
    OS.Graphics_SetForeground(gc, colour(0xCC3300));
    com.zel.hvl.eswt.OS.Graphics_SetXORMode(gc, true);
    OS.Graphics_DrawString(gc, "Xor me", 2, 2, 8);
    assertFalse(java.util.Arrays.equals(before, pixels(image)));
    OS.Graphics_DrawString(gc, "Xor me", 2, 2, 8);
    OS.Graphics_DrawLine(gc, 0, 0, 79, 29);
    OS.Graphics_FillRectangle(gc, 30, 10, 30, 10);
    OS.Graphics_FillRectangle(gc, 30, 10, 30, 10);
    OS.Graphics_DrawLine(gc, 0, 0, 79, 29);
    // The end point is set, not mixed: put it back by hand.
    assertArrayEquals(before, pixelsExcept(image, before, 79, 29));
    // XOR with an opaque background draws the whole text box: the box in the background colour,
    // the text in foreground XOR background.
    assertEquals(WHITE, Probe.imagePixel(image, 2, 2));
    OS.Graphics_DrawString(gc, "Xor me", 2, 2, 0);
    assertEquals(0x336699, Probe.imagePixel(image, 2, 2));
    boolean mixed = false;
    for (int x = 2; x < 40; x++) for (int y = 2; y < 14; y++) mixed |= Probe.imagePixel(image, x, y) == (0xCC3300 ^ 0x336699);
    assertTrue(mixed);
    assertEquals(List.of(), recorder.calls);
  }

  private static int[] pixelsExcept(int image, int[] reference, int x, int y) {
    int[] now = pixels(image);
    int width = OS.Image_GetBounds(image)[2];
    now[y * width + x] = reference[y * width + x];
    return now;
  }

  @Test
  void textFlagsPickTheLayout() {
    int font = OS.Font_New(0, "Tahoma", 10, 0);
    try {
      int one = image(120, 60, WHITE), wrapped = image(120, 60, WHITE);
      for (int image : new int[] {one, wrapped}) {
        int gc = canvas(image);
        OS.Graphics_SetFont(gc, font);
        OS.Graphics_DrawString(gc, "a\nb", 0, 0, image == one ? 8 : 9);
      }
      // One line shows the line break as a character; wrapping starts a second line.
      assertFalse(picture(one, BLACK).split("\n")[20].contains("#"));
      String rows = String.join("", java.util.Arrays.copyOfRange(picture(wrapped, BLACK).split("\n"), 14, 30));
      assertTrue(rows.contains("#"));
      // Opaque text fills its box with the background colour.
      int opaque = image(60, 20, 0x808080);
      int gc = canvas(opaque);
      OS.Graphics_DrawString(gc, "ii", 0, 0, 0);
      assertEquals(WHITE, Probe.imagePixel(opaque, 0, 1));
      OS.Graphics_SetFont(gc, 0);  // the system font
      OS.Graphics_DrawString(gc, null, 0, 0, 0);  // nothing
    } finally {
      OS.Font_Dispose(font);
    }
    assertEquals(List.of(), recorder.calls);
  }

  @Test
  void imagesBlendWithAlphaAndSkipTransparentPixels() {
    int target = image(4, 1, 0x000000);
    int gc = canvas(target);
    int[] argb = {0x00FFFFFF, 0xFFFFFFFF, 0x80FFFFFF, 0x80000000};
    int alpha = OS.Image_NewFromIntData(0, 4, 1, argb, 32, -1, -1, null);
    images.add(alpha);
    OS.Graphics_DrawImage(gc, alpha, 0, 0);
    assertEquals(0x000000, Probe.imagePixel(target, 0, 0));  // alpha 0: unchanged
    assertEquals(0xFFFFFF, Probe.imagePixel(target, 1, 0));  // alpha 255: the image
    assertEquals(0x808080, Probe.imagePixel(target, 2, 0));  // 0 + 128 * 255 / 255
    assertEquals(0x000000, Probe.imagePixel(target, 3, 0));
    // An indexed image with a transparent index leaves the target where that index is.
    int scene = image(3, 1, 0x0000FF);
    int sceneGc = canvas(scene);
    byte[] reds = {(byte) 255, 0}, greens = {0, (byte) 255}, blues = {0, 0};
    int indexed = OS.Image_NewFromByteData(0, 3, 1, new byte[] {0, 1, 0, 0}, 4, 8, reds, greens, blues, 2, 1);
    images.add(indexed);
    OS.Graphics_DrawImage(sceneGc, indexed, 0, 0);
    assertEquals(List.of(0xFF0000, 0x0000FF, 0xFF0000),
        List.of(Probe.imagePixel(scene, 0, 0), Probe.imagePixel(scene, 1, 0), Probe.imagePixel(scene, 2, 0)));
    // A direct image with a transparent colour (0x00BBGGRR) likewise.
    int direct = OS.Image_NewFromIntData(0, 2, 1, new int[] {0x00FF00, 0x123456}, 24, 0x00FF00, -1, null);
    images.add(direct);
    OS.Graphics_DrawImage(sceneGc, direct, 1, 0);
    assertEquals(0x0000FF, Probe.imagePixel(scene, 1, 0));
    assertEquals(0x123456, Probe.imagePixel(scene, 2, 0));
    assertEquals(List.of(), recorder.calls);
  }

  @Test
  void imagesOutsideTheClipAreSkippedQuietlyAndRegionsStretch() {
    int target = image(6, 4, WHITE);
    int gc = canvas(target);
    int red = image(2, 2, 0xFF0000);
    OS.Graphics_SetClipping(gc, 0, 0, 3, 3);
    OS.Graphics_DrawImage(gc, red, 4, 0);
    assertEquals(drawn(6, 4, g -> {}), picture(target, BLACK));
    com.zel.hvl.eswt.OS.Graphics_ClearClipping(gc);
    com.zel.hvl.eswt.OS.Graphics_DrawImageRegion(gc, red, 0, 0, 2, 2, 1, 1, 4, 3);
    assertEquals("......\n.####.\n.####.\n.####.\n", picture(target, 0xFF0000));
    // Copying an area within the context.
    com.zel.hvl.eswt.OS.Graphics_CopyArea(gc, 1, 1, 2, 2, 4, 0);
    assertEquals("....##\n.#####\n.####.\n.####.\n", picture(target, 0xFF0000));
    assertEquals(List.of(), recorder.calls);
  }

  @Test
  void screenContextsDrawIntoTheFramebufferWithinTheirBaseClip() {
    int gc = Probe.screenGraphics(10, 10, 20, 20);
    contexts.add(gc);
    OS.Graphics_SetBackground(gc, colour(0xFF00FF));
    OS.Graphics_FillRectangle(gc, 0, 0, 100, 100);
    assertEquals(0xFF00FF, Probe.screenPixel(10, 10));
    assertEquals(0xFF00FF, Probe.screenPixel(29, 29));
    assertNotEquals(0xFF00FF, Probe.screenPixel(30, 30));
    assertNotEquals(0xFF00FF, Probe.screenPixel(9, 10));
    com.zel.hvl.eswt.OS.Graphics_SetLineNodeStyle(1, 2, 3, 4);
  }
}

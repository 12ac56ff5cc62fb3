package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.fail;

import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import javax.imageio.ImageIO;

/**
 * Pictures compared pixel for pixel with the reviewed references in VORK_SCREENSHOTS. The actual
 * picture goes to VORK_SCREENSHOT_OUT, and on a mismatch a difference picture beside it (the
 * differing pixels red on grey). VORK_UPDATE_SCREENSHOTS=1 writes the references instead; look at
 * each one before committing it.
 */
final class Screenshots {
  private Screenshots() {}

  /** Where the actual picture of that name is written (the folder is made). */
  static Path actual(String name) throws IOException {
    Path out = Paths.get(System.getenv("VORK_SCREENSHOT_OUT"));
    Files.createDirectories(out);
    return out.resolve(name + ".png");
  }

  /** The screen's pixels of the area as 0x00BBGGRR, row by row (the pointer is not drawn). */
  static int[] screen(int left, int top, int width, int height) {
    int[] pixels = new int[width * height];
    for (int y = 0; y < height; y++) {
      for (int x = 0; x < width; x++) pixels[y * width + x] = Probe.screenPixel(left + x, top + y);
    }
    return pixels;
  }

  /** Compares pixels of 0x00BBGGRR, row by row, with the reference of that name. */
  static void compare(String name, int[] pixels, int width, int height) throws IOException {
    assertEquals(width * height, pixels.length, name + ": nothing captured");
    BufferedImage got = new BufferedImage(width, height, BufferedImage.TYPE_INT_RGB);
    for (int y = 0; y < height; y++) {
      for (int x = 0; x < width; x++) {
        int c = pixels[y * width + x];
        got.setRGB(x, y, ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF));
      }
    }
    Path actual = actual(name);
    ImageIO.write(got, "png", actual.toFile());
    compare(name, actual);
  }

  /** Compares the picture written to actual(name) with the reference of that name. */
  static void compare(String name, Path actual) throws IOException {
    Path reference = Paths.get(System.getenv("VORK_SCREENSHOTS")).resolve(name + ".png");
    if ("1".equals(System.getenv("VORK_UPDATE_SCREENSHOTS"))) {
      Files.copy(actual, reference, StandardCopyOption.REPLACE_EXISTING);
      return;
    }
    BufferedImage want = ImageIO.read(reference.toFile());
    BufferedImage got = ImageIO.read(actual.toFile());
    if (want.getWidth() != got.getWidth() || want.getHeight() != got.getHeight()) {
      fail(name + ": size " + got.getWidth() + "x" + got.getHeight() + " instead of " + want.getWidth() + "x"
          + want.getHeight() + "; actual in " + actual);
    }
    BufferedImage difference = new BufferedImage(got.getWidth(), got.getHeight(), BufferedImage.TYPE_INT_RGB);
    int differing = 0;
    for (int y = 0; y < got.getHeight(); y++) {
      for (int x = 0; x < got.getWidth(); x++) {
        boolean same = (want.getRGB(x, y) & 0xFFFFFF) == (got.getRGB(x, y) & 0xFFFFFF);
        if (!same) differing++;
        int grey = ((got.getRGB(x, y) >> 8) & 0xFF) / 3 + 96;
        difference.setRGB(x, y, same ? grey * 0x010101 : 0xFF0000);
      }
    }
    if (differing > 0) {
      File diff = actual.resolveSibling(name + "-difference.png").toFile();
      ImageIO.write(difference, "png", diff);
      fail(name + ": " + differing + " pixels differ; actual in " + actual + ", difference in " + diff);
    }
  }
}

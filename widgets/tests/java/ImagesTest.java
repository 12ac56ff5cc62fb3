package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.zel.hvl.eswt.OS;
import java.awt.image.BufferedImage;
import java.awt.image.IndexColorModel;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** Images: creation from pixels and encoded data, reading back, copying and flipping. */
class ImagesTest {
  private final Recorder recorder = new Recorder();
  private final List<Integer> images = new ArrayList<>();

  @TempDir Path folder;

  @BeforeEach
  void setUp() {
    com.zel.hvl.r7tx.OS.hvlErrorHandler = recorder;
  }

  @AfterEach
  void tearDown() {
    images.forEach(com.zel.hvl.r7tx.OS::Image_Dispose);
    com.zel.hvl.r7tx.OS.hvlErrorHandler = null;
  }

  int keep(int image) {
    if (image != 0) images.add(image);
    return image;
  }

  int decode(byte[] data) {
    return keep(com.zel.hvl.r7tx.OS.Image_NewFromFileData(0, data, data.length));
  }

  static byte[] encode(BufferedImage image, String format) throws IOException {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    assertTrue(ImageIO.write(image, format, out));
    return out.toByteArray();
  }

  static int depth(int image) {
    return com.zel.hvl.r7tx.OS.Image_GetDepth(image);
  }

  @Test
  void aSmallDirectImageHasPaddedRowsButUnpaddedPixels() {
    int image = keep(com.zel.hvl.r7tx.OS.Image_NewFromSize(0, 3, 2, 0x102030));
    assertEquals(24, depth(image));
    assertArrayEquals(new int[] {0, 0, 3, 2}, com.zel.hvl.r7tx.OS.Image_GetBounds(image));
    assertTrue(OS.Image_IsDirect(image));
    int[] pixels = OS.Image_GetPixelsHighColor(image);
    assertEquals(6, pixels.length);
    assertTrue(Arrays.stream(pixels).allMatch(p -> p == 0x102030));
    assertNull(OS.Image_GetPixelsLowColor(image));
    OS.Image_GetIndexedPalette(image, new byte[2], new byte[2], new byte[2]);
    assertEquals(List.of("Image_GetPixelsLowColor|-3|Pixels Low color invalid on direct color image",
        "Image_GetIndexedPalette|-3|Indexed palette not available for direct color image"), recorder.calls);
    assertArrayEquals(new int[] {0xFF0000, 0xFF00, 0xFF, 0}, OS.Image_GetDirectPaletteMasks(image));
    assertEquals(-1, OS.Image_GetTransparentColor(image));
  }

  @Test
  void intDataTakesDepthsAndAlpha() {
    // Alpha 128 for every pixel makes a 32-bit image.
    int alpha = keep(com.zel.hvl.r7tx.OS.Image_NewFromIntData(0, 2, 2, new int[] {1, 2, 3, 4}, 24, -1, 128, null));
    assertEquals(32, depth(alpha));
    for (int p : OS.Image_GetPixelsHighColor(alpha)) assertEquals(0x80, p >>> 24);
    assertArrayEquals(new int[] {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, OS.Image_GetDirectPaletteMasks(alpha));
    // 5-6-5 input: 5-5-5 stored, 5-6-5 read back with green widened again.
    int high = keep(com.zel.hvl.r7tx.OS.Image_NewFromIntData(0, 2, 1, new int[] {0xF800, 0x07E0}, 16, -1, -1, null));
    assertEquals(16, depth(high));
    assertArrayEquals(new int[] {0xF800, 0x07E0}, OS.Image_GetPixelsHighColor(high));
    assertArrayEquals(new int[] {0x7C00, 0x3E0, 0x1F, 0}, OS.Image_GetDirectPaletteMasks(high));
    // 5-6-5 with alpha data: widened to eight bits per channel.
    int widened = keep(com.zel.hvl.r7tx.OS.Image_NewFromIntData(0, 1, 1, new int[] {0xFFFF}, 16, -1, -1,
        new byte[] {(byte) 0x40}));
    assertEquals(0x40FFFFFF, OS.Image_GetPixelsHighColor(widened)[0]);
    // 5-6-5 with a constant alpha is widened the same way.
    int constant = keep(com.zel.hvl.r7tx.OS.Image_NewFromIntData(0, 1, 1, new int[] {0x001F}, 16, -1, 0x20, null));
    assertEquals(0x200000FF, OS.Image_GetPixelsHighColor(constant)[0]);
    // Depth 32 keeps the int's own alpha; the transparent colour is answered as given.
    int own = keep(com.zel.hvl.r7tx.OS.Image_NewFromIntData(0, 1, 1, new int[] {0x7F010203}, 32, 0x00FF00, -1, null));
    assertEquals(0x7F010203, OS.Image_GetPixelsHighColor(own)[0]);
    assertEquals(0x00FF00, OS.Image_GetTransparentColor(own));
    // Too few pixels for the size: refused rather than read past the array.
    assertEquals(0, com.zel.hvl.r7tx.OS.Image_NewFromIntData(0, 4, 4, new int[3], 24, -1, -1, null));
    assertEquals(List.of("Image_NewFromIntData|-3|Invalid image data"), recorder.calls);
  }

  @Test
  void byteDataOfTwoBitsIsWidenedToFour() {
    byte[] reds = {0, (byte) 255, 0, 0}, greens = {0, 0, (byte) 255, 0}, blues = {0, 0, 0, (byte) 255};
    // Pixels 1, 2, 3, 0 | 1: input bytes 0b01101100, 0b01000000.
    byte[] pixels = {(byte) 0x6C, (byte) 0x40};
    int image = keep(com.zel.hvl.r7tx.OS.Image_NewFromByteData(0, 5, 1, pixels, 2, 2, reds, greens, blues, 4, 3));
    assertEquals(4, depth(image));
    assertFalse(OS.Image_IsDirect(image));
    byte[] stored = OS.Image_GetPixelsLowColor(image);
    assertEquals(4, stored.length);
    assertArrayEquals(new byte[] {0x12, 0x30, 0x10}, Arrays.copyOf(stored, 3));
    assertEquals(3, OS.Image_GetTransparentColor(image));
    byte[] r = new byte[4], g = new byte[4], b = new byte[4];
    OS.Image_GetIndexedPalette(image, r, g, b);
    assertArrayEquals(reds, r);
    assertArrayEquals(blues, b);
    // Rows longer than the bitmap's are cut to it; an index outside the palette is no colour.
    int wide = keep(com.zel.hvl.r7tx.OS.Image_NewFromByteData(0, 2, 2, new byte[32], 16, 8, reds, greens, blues, 4, 9));
    assertEquals(8, OS.Image_GetPixelsLowColor(wide).length);
    assertEquals(-1, OS.Image_GetTransparentColor(wide));
    // No palette at all: a full table of black, not one read from beyond the block handed over.
    byte[] none = {};
    int bare = keep(com.zel.hvl.r7tx.OS.Image_NewFromByteData(0, 2, 1, new byte[] {0, (byte) 200, 0, 0}, 4, 8, none,
        none, none, 0, -1));
    byte[] r256 = new byte[256], g256 = new byte[256], b256 = new byte[256];
    OS.Image_GetIndexedPalette(bare, r256, g256, b256);
    for (byte[] channel : new byte[][] {r256, g256, b256}) assertArrayEquals(new byte[256], channel);
    int[] colours = new int[2];
    com.zel.hvl.r7tx.OS.Image_GetRGB(bare, 0, 0, 2, 1, 0, 2, colours);
    assertArrayEquals(new int[] {0xFF000000, 0xFF000000}, colours);
    assertEquals(List.of(), recorder.calls);
  }

  @Test
  void pngDecodesByColourType() throws IOException {
    BufferedImage rgba = new BufferedImage(3, 2, BufferedImage.TYPE_INT_ARGB);
    rgba.setRGB(0, 0, 0x80FF0000);
    rgba.setRGB(2, 1, 0xFF0000FF);
    int a = decode(encode(rgba, "png"));
    assertEquals(32, depth(a));
    int[] pixels = OS.Image_GetPixelsHighColor(a);
    assertEquals(0x80FF0000, pixels[0]);
    assertEquals(0xFF0000FF, pixels[5]);

    BufferedImage grey16 = new BufferedImage(2, 1, BufferedImage.TYPE_USHORT_GRAY);
    grey16.getRaster().setSample(0, 0, 0, 0xFFFF);
    grey16.getRaster().setSample(1, 0, 0, 0x8080);
    byte[] data = encode(grey16, "png");
    assertEquals(16, data[24]);  // the file's bit depth
    int g = decode(data);
    assertEquals(24, depth(g));
    assertArrayEquals(new int[] {0xFFFFFF, 0x808080}, OS.Image_GetPixelsHighColor(g));

    IndexColorModel four = new IndexColorModel(2, 4, new byte[] {0, (byte) 255, 0, 0},
        new byte[] {0, 0, (byte) 255, 0}, new byte[] {0, 0, 0, (byte) 255});
    BufferedImage palette = new BufferedImage(5, 1, BufferedImage.TYPE_BYTE_BINARY, four);
    for (int x = 0; x < 5; x++) palette.getRaster().setSample(x, 0, 0, (x + 1) % 4);
    data = encode(palette, "png");
    assertEquals(2, data[24]);
    assertEquals(3, data[25]);  // palette colour type
    int p = decode(data);
    assertEquals(4, depth(p));
    assertFalse(OS.Image_IsDirect(p));
    assertArrayEquals(new byte[] {0x12, 0x30, 0x10}, Arrays.copyOf(OS.Image_GetPixelsLowColor(p), 3));
    assertEquals(List.of(), recorder.calls);
  }

  @Test
  void jpegDecodesGreyToIndexedAndColourToDirect() throws IOException {
    BufferedImage grey = new BufferedImage(8, 8, BufferedImage.TYPE_BYTE_GRAY);
    for (int x = 0; x < 8; x++) for (int y = 0; y < 8; y++) grey.getRaster().setSample(x, y, 0, 200);
    int g = decode(encode(grey, "jpg"));
    assertEquals(8, depth(g));
    assertFalse(OS.Image_IsDirect(g));
    byte[] r = new byte[256], gr = new byte[256], b = new byte[256];
    OS.Image_GetIndexedPalette(g, r, gr, b);
    assertEquals((byte) 77, r[77]);
    assertEquals((byte) 77, b[77]);
    int level = OS.Image_GetPixelsLowColor(g)[0] & 0xFF;
    assertTrue(Math.abs(level - 200) <= 2, "grey level " + level);

    // Marker segments the library skips (a comment here) are skipped within the data.
    byte[] plain = encode(grey, "jpg");
    byte[] comment = "made for a test".getBytes();
    byte[] commented = new byte[plain.length + 4 + comment.length];
    commented[0] = (byte) 0xFF;
    commented[1] = (byte) 0xD8;
    commented[2] = (byte) 0xFF;
    commented[3] = (byte) 0xFE;
    commented[4] = 0;
    commented[5] = (byte) (comment.length + 2);
    System.arraycopy(comment, 0, commented, 6, comment.length);
    System.arraycopy(plain, 2, commented, 6 + comment.length, plain.length - 2);
    assertArrayEquals(OS.Image_GetPixelsLowColor(g), OS.Image_GetPixelsLowColor(decode(commented)));
    // Palette arrays shorter than the table take what fits.
    byte[] two = new byte[2];
    OS.Image_GetIndexedPalette(g, two, new byte[2], new byte[2]);
    assertEquals(1, two[1]);

    BufferedImage colour = new BufferedImage(16, 16, BufferedImage.TYPE_INT_RGB);
    for (int x = 0; x < 16; x++) for (int y = 0; y < 16; y++) colour.setRGB(x, y, 0xC03020);
    int c = decode(encode(colour, "jpg"));
    assertEquals(24, depth(c));
    int pixel = OS.Image_GetPixelsHighColor(c)[17];
    assertTrue(Math.abs(((pixel >> 16) & 0xFF) - 0xC0) < 8 && Math.abs((pixel & 0xFF) - 0x20) < 8,
        Integer.toHexString(pixel));
    assertEquals(List.of(), recorder.calls);
  }

  @Test
  void gifGivesItsTransparentIndexAndPlacesSmallFramesOnTheScreen() {
    byte[] pixels = new byte[12];
    for (int i = 0; i < 12; i++) pixels[i] = (byte) (i % 4);
    int plain = decode(Probe.makeGif(4, 3, 0, 0, 4, 3, false, 2, pixels));
    assertEquals(8, depth(plain));
    assertFalse(OS.Image_IsDirect(plain));
    assertEquals(2, OS.Image_GetTransparentColor(plain));
    byte[] stored = OS.Image_GetPixelsLowColor(plain);
    assertArrayEquals(new byte[] {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}, stored);
    // Interlaced rows come back in their places.
    byte[] tall = new byte[9];
    for (int i = 0; i < 9; i++) tall[i] = (byte) (i % 4);
    int interlaced = decode(Probe.makeGif(1, 9, 0, 0, 1, 9, true, -1, tall));
    byte[] rows = OS.Image_GetPixelsLowColor(interlaced);
    for (int y = 0; y < 9; y++) assertEquals(y % 4, rows[y * 4]);
    assertEquals(-1, OS.Image_GetTransparentColor(interlaced));
    // A frame of 2 x 1 at (1, 1) on a 4 x 3 screen: the rest is the transparent index.
    int small = decode(Probe.makeGif(4, 3, 1, 1, 2, 1, false, 3, new byte[] {1, 2}));
    assertArrayEquals(new byte[] {3, 3, 3, 3, 3, 1, 2, 3, 3, 3, 3, 3}, OS.Image_GetPixelsLowColor(small));
    assertEquals(List.of(), recorder.calls);
  }

  @Test
  void unknownTruncatedOrMissingDataFailsCleanly() throws IOException {
    int objects = Probe.gdiObjects();
    byte[] text = "hello, not a picture".getBytes();
    assertEquals(0, decode(text));
    Path file = folder.resolve("note.txt");
    Files.write(file, text);
    assertEquals(0, keep(OS.Image_NewFromFile(0, file.toString())));
    BufferedImage picture = new BufferedImage(40, 40, BufferedImage.TYPE_INT_RGB);
    byte[] png = encode(picture, "png");
    assertEquals(0, decode(Arrays.copyOf(png, png.length / 2)));
    Path cut = folder.resolve("cut.png");
    Files.write(cut, Arrays.copyOf(png, png.length / 2));
    assertEquals(0, keep(OS.Image_NewFromFile(0, cut.toString())));
    Path tiny = folder.resolve("tiny.png");
    Files.write(tiny, new byte[] {1, 2, 3});
    assertEquals(0, keep(OS.Image_NewFromFile(0, tiny.toString())));
    assertEquals(0, keep(OS.Image_NewFromFile(0, folder.resolve("missing.png").toString())));
    // A length beyond the array reads only the array.
    assertTrue(keep(com.zel.hvl.r7tx.OS.Image_NewFromFileData(0, png, png.length + 100)) != 0);
    assertEquals(List.of("Image_NewFromFileData|-6|Unsupported image data format.",
        "Image_NewFromFile|-3|Unsupported file data image format.",
        "Image_NewFromFileData|-6|Unsupported image data format.",
        "Image_NewFromFile|-8|Invalid image data."), recorder.calls.subList(0, 4));
    assertTrue(recorder.calls.get(4).startsWith("Image_NewFromFile|-3|Unable to read enough bytes to determine image type::"));
    assertTrue(recorder.calls.get(5).startsWith("Image_NewFromFile|-3|Unable to open file::"));
    assertEquals(6, recorder.calls.size());
    // Failed decodes leave no bitmap behind.
    images.forEach(com.zel.hvl.r7tx.OS::Image_Dispose);
    images.clear();
    assertEquals(objects, Probe.gdiObjects());
  }

  @ParameterizedTest
  @ValueSource(strings = {"png", "jpg", "gif"})
  void filesDecodeLikeMemory(String format) throws IOException {
    BufferedImage picture = new BufferedImage(9, 7, format.equals("gif") ? BufferedImage.TYPE_BYTE_INDEXED
        : BufferedImage.TYPE_INT_RGB);
    byte[] data = encode(picture, format);
    Path file = folder.resolve("picture." + format);
    Files.write(file, data);
    int fromFile = keep(OS.Image_NewFromFile(0, file.toString()));
    int fromMemory = decode(data);
    assertArrayEquals(com.zel.hvl.r7tx.OS.Image_GetBounds(fromMemory), com.zel.hvl.r7tx.OS.Image_GetBounds(fromFile));
    assertEquals(depth(fromMemory), depth(fromFile));
    assertEquals(List.of(), recorder.calls);
  }

  @Test
  void copiesAndFlips() {
    int source = keep(com.zel.hvl.r7tx.OS.Image_NewFromIntData(0, 3, 2, new int[] {1, 2, 3, 4, 5, 6}, 24, -1, -1, null));
    int copy = keep(OS.Image_NewFromHandle(0, source));
    assertArrayEquals(OS.Image_GetPixelsHighColor(source), OS.Image_GetPixelsHighColor(copy));
    int turned = keep(OS.Image_Flip(source, true, true, 0, 0, 3, 2));
    assertArrayEquals(new int[] {6, 5, 4, 3, 2, 1}, OS.Image_GetPixelsHighColor(turned));
    int mirrored = keep(OS.Image_Flip(source, true, false, 1, 0, 2, 2));
    assertArrayEquals(new int[] {3, 2, 6, 5}, OS.Image_GetPixelsHighColor(mirrored));
    // An indexed copy keeps its table and transparency.
    byte[] reds = {1, 2, 3, 4}, greens = {5, 6, 7, 8}, blues = {9, 10, 11, 12};
    int indexed = keep(com.zel.hvl.r7tx.OS.Image_NewFromByteData(0, 4, 1, new byte[] {0x01, 0x23}, 2, 4, reds,
        greens, blues, 4, 2));
    int indexedCopy = keep(OS.Image_NewFromHandle(0, indexed));
    byte[] r = new byte[16], g = new byte[16], b = new byte[16];
    OS.Image_GetIndexedPalette(indexedCopy, r, g, b);
    assertArrayEquals(reds, Arrays.copyOf(r, 4));
    assertArrayEquals(blues, Arrays.copyOf(b, 4));
    assertArrayEquals(OS.Image_GetPixelsLowColor(indexed), OS.Image_GetPixelsLowColor(indexedCopy));
    assertEquals(2, OS.Image_GetTransparentColor(indexedCopy));
    assertEquals(List.of(), recorder.calls);
  }

  @Test
  void rgbAccessReadsAndWritesInBoundsOnly() {
    int image = keep(com.zel.hvl.r7tx.OS.Image_NewFromSize(0, 2, 2, 0x112233));
    OS.Image_SetRGB(image, 1, 1, 0xAABBCC);
    OS.Image_SetRGB(image, 5, 5, 0xAABBCC);  // outside: nothing
    int[] out = new int[6];
    com.zel.hvl.r7tx.OS.Image_GetRGB(image, 0, 0, 2, 2, 1, 3, out);
    assertArrayEquals(new int[] {0, 0xFF112233, 0xFF112233, 0, 0xFF112233, 0xFFAABBCC}, out);
    com.zel.hvl.r7tx.OS.Image_GetRGB(image, 0, 0, 2, 2, 4, 3, out);  // would run past the array
    // Indexed images are read through their colours.
    byte[] reds = {0, (byte) 255}, zero = {0, 0};
    int indexed = keep(com.zel.hvl.r7tx.OS.Image_NewFromByteData(0, 2, 1, new byte[] {0, 1, 0, 0}, 4, 8, reds, zero,
        zero, 2, -1));
    int[] colours = new int[2];
    com.zel.hvl.r7tx.OS.Image_GetRGB(indexed, 0, 0, 2, 1, 0, 2, colours);
    assertArrayEquals(new int[] {0xFF000000, 0xFFFF0000}, colours);
    assertEquals(List.of(), recorder.calls);
  }
}

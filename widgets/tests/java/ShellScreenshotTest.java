package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import com.zel.hvl.eswt.OS;
import com.zel.hvl.r7tx.CallbackPeer;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * A shell with a menu bar, an open popup menu and the file dialog as the screen shows them,
 * compared with the reviewed pictures in widgets/tests/screenshots (VORK_UPDATE_SCREENSHOTS=1
 * writes them; look at each before committing it).
 */
class ShellScreenshotTest {
  private final Recorder recorder = new Recorder();
  private final List<Integer> widgets = new ArrayList<>();
  private int display;
  private int shell;

  @BeforeEach
  void setUp() throws IOException {
    com.zel.hvl.r7tx.OS.hvlErrorHandler = recorder;
    Probe.setScreen(240, 320, 32, 96);
    ShellProbe.setWorkArea(0, 26, 240, 320);
    Path field = Paths.get(System.getenv("VORK_DEVICE_ROOT")).resolve("Shots");
    Files.createDirectories(field.resolve("Maps"));
    Files.writeString(field.resolve("plot.csv"), "1");
    display = com.zel.hvl.r7tx.OS.Display_New();
    com.zel.hvl.r7tx.OS.Display_InitCallbacks(display, new Object());
    CallbackPeer.registerAll(display);
    shell = com.zel.hvl.r7tx.OS.Shell_New(display, 0x20);
    int bar = keep(OS.MenuBar_New(shell));
    OS.Shell_SetMenuBar(shell, bar);
    int file = keep(OS.CascadeMenuItem_New(bar, 0));
    OS.LabeledMenuItem_SetText(file, "File", "");
    int edit = keep(OS.CascadeMenuItem_New(bar, 1));
    OS.LabeledMenuItem_SetText(edit, "Edit", "");
    com.zel.hvl.r7tx.OS.Control_SetVisible(shell, true);
    pump();
  }

  @AfterEach
  void tearDown() {
    for (int i = widgets.size() - 1; i >= 0; i--) com.zel.hvl.r7tx.OS.Widget_Dispose(widgets.get(i));
    com.zel.hvl.r7tx.OS.Widget_Dispose(shell);
    pump();
    com.zel.hvl.r7tx.OS.Device_Dispose(display);
    com.zel.hvl.r7tx.OS.hvlErrorHandler = null;
    assertEquals(List.of(), recorder.calls);
  }

  void pump() {
    while (com.zel.hvl.r7tx.OS.Display_ReadAndDispatch(display)) {}
  }

  int keep(int widget) {
    widgets.add(widget);
    return widget;
  }

  void compare(String name, int[] pixels, int width, int height) throws IOException {
    assertEquals(width * height, pixels.length, name + ": nothing captured");
    BufferedImage got = new BufferedImage(width, height, BufferedImage.TYPE_INT_RGB);
    for (int y = 0; y < height; y++) {
      for (int x = 0; x < width; x++) {
        int c = pixels[y * width + x];  // 0x00BBGGRR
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
    for (int y = 0; y < height; y++) {
      for (int x = 0; x < width; x++) {
        if ((want.getRGB(x, y) & 0xFFFFFF) != (got.getRGB(x, y) & 0xFFFFFF)) differing++;
      }
    }
    if (differing > 0) fail(name + ": " + differing + " pixels differ; actual in " + actual);
  }

  int[] screen(int left, int top, int width, int height) {
    int[] pixels = new int[width * height];
    for (int y = 0; y < height; y++) {
      for (int x = 0; x < width; x++) pixels[y * width + x] = Probe.screenPixel(left + x, top + y);
    }
    return pixels;
  }

  @Test
  void aShellWithItsMenuBar() throws IOException {
    compare("shell-menubar", screen(0, 26, 240, 60), 240, 60);
  }

  @Test
  void anOpenPopupMenu() throws IOException {
    int popup = keep(OS.PopupMenu_New(shell));
    int copy = keep(OS.PushMenuItem_New(popup, 0));
    OS.LabeledMenuItem_SetText(copy, "Copy", "Ctrl+C");
    int paste = keep(OS.PushMenuItem_New(popup, 1));
    OS.LabeledMenuItem_SetText(paste, "Paste", "");
    OS.AbstractMenuItem_SetEnabled(paste, false);
    keep(OS.SeparatorItem_New(popup, 2));
    int wrap = keep(OS.StateMenuItem_New(popup, 3, 0));
    OS.LabeledMenuItem_SetText(wrap, "Wrap lines", "");
    OS.StateMenuItem_SetSelection(wrap, true);
    MenuProbe.captureNext(20, 80, 160, 100);
    MenuProbe.startChoosing(-1);
    OS.PopupMenu_Show(popup, 30, 60);
    assertTrue(MenuProbe.finishChoosing());
    compare("popup-menu", MenuProbe.captured(), 160, 100);
  }

  @Test
  void theFileDialog() throws IOException {
    int dialog = OS.FileDialog_New(shell, 0);
    OS.FileDialog_SetFilterPath(dialog, "\\Shots");
    MenuProbe.captureNext(0, 26, 240, 294);
    MenuProbe.startDialogAction("cancel");
    OS.FileDialog_Open(dialog);
    MenuProbe.finishDialogAction();
    com.zel.hvl.r7tx.OS.Widget_Dispose(dialog);
    compare("file-dialog", MenuProbe.captured(), 240, 294);
  }
}

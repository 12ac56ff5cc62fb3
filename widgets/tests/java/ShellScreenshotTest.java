package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertTrue;

import com.zel.hvl.eswt.OS;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import org.junit.jupiter.api.Test;

/**
 * A shell with a menu bar, an open popup menu and the file dialog as the screen shows them,
 * compared with the reviewed pictures in widgets/tests/screenshots (VORK_UPDATE_SCREENSHOTS=1
 * writes them; look at each before committing it).
 */
class ShellScreenshotTest extends TitledShellFixture {
  @Override
  int screenDepth() {
    return 32;
  }

  /** The field files the file dialog shows. */
  @Override
  void prepareDevice() throws Exception {
    super.prepareDevice();
    Path field = Paths.get(System.getenv("VORK_DEVICE_ROOT")).resolve("Shots");
    Files.createDirectories(field.resolve("Maps"));
    Files.writeString(field.resolve("plot.csv"), "1");
  }

  /** A menu bar with two menus. */
  @Override
  void populate() {
    int bar = menuBar();
    cascade(bar, 0, "File");
    cascade(bar, 1, "Edit");
    super.populate();
  }

  @Test
  void aShellWithItsMenuBar() throws IOException {
    Screenshots.compare("shell-menubar", Screenshots.screen(0, 26, 240, 60), 240, 60);
  }

  @Test
  void anOpenPopupMenu() throws IOException {
    int popup = keep(OS.PopupMenu_New(shell));
    int copy = keep(OS.PushMenuItem_New(popup, 0));
    OS.LabeledMenuItem_SetText(copy, "Copy", "Ctrl+C");
    int paste = pushItem(popup, 1, "Paste");
    OS.AbstractMenuItem_SetEnabled(paste, false);
    keep(OS.SeparatorItem_New(popup, 2));
    int wrap = keep(OS.StateMenuItem_New(popup, 3, 0));
    OS.LabeledMenuItem_SetText(wrap, "Wrap lines", "");
    OS.StateMenuItem_SetSelection(wrap, true);
    MenuProbe.captureNext(20, 80, 160, 100);
    MenuProbe.startChoosing(-1);
    OS.PopupMenu_Show(popup, 30, 60);
    assertTrue(MenuProbe.finishChoosing());
    Screenshots.compare("popup-menu", MenuProbe.captured(), 160, 100);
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
    Screenshots.compare("file-dialog", MenuProbe.captured(), 240, 294);
  }
}

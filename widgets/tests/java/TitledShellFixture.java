package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertNotEquals;

/** The control fixture with a titled top-level shell over the work area below a 26-pixel bar. */
abstract class TitledShellFixture extends ControlFixture {
  static final int TITLE = 0x20;

  @Override
  void prepareDevice() throws Exception {
    ShellProbe.setWorkArea(0, 26, 240, 320);
  }

  @Override
  int openShell() {
    int titled = com.zel.hvl.r7tx.OS.Shell_New(display, TITLE);
    assertNotEquals(0, titled);
    return titled;
  }

  /** A menu bar set on the shell. */
  int menuBar() {
    int bar = keep(com.zel.hvl.eswt.OS.MenuBar_New(shell));
    com.zel.hvl.eswt.OS.Shell_SetMenuBar(shell, bar);
    return bar;
  }

  /** A cascade item with that label at the index of the menu or bar. */
  int cascade(int menu, int index, String label) {
    int item = keep(com.zel.hvl.eswt.OS.CascadeMenuItem_New(menu, index));
    com.zel.hvl.eswt.OS.LabeledMenuItem_SetText(item, label, "");
    return item;
  }

  /** A push item with that label and no accelerator text at the index of the menu. */
  int pushItem(int menu, int index, String label) {
    int item = keep(com.zel.hvl.eswt.OS.PushMenuItem_New(menu, index));
    com.zel.hvl.eswt.OS.LabeledMenuItem_SetText(item, label, "");
    return item;
  }

  /** A menu bar whose "File" cascade item opens a drop-down menu with an "Open" push item. */
  static final class FileMenu {
    int bar;
    int file;
    int drop;
    int open;
  }

  /** The file menu on the shell, the drop-down filled before it is set on its cascade item. */
  FileMenu fileMenu() {
    FileMenu menu = new FileMenu();
    menu.bar = menuBar();
    menu.file = cascade(menu.bar, 0, "File");
    menu.drop = keep(com.zel.hvl.eswt.OS.DropDownMenu_New(shell, 0));
    menu.open = pushItem(menu.drop, 0, "Open");
    com.zel.hvl.eswt.OS.CascadeMenuItem_SetMenu(menu.file, menu.drop);
    return menu;
  }

  /** Shows the shell; a test that adds to it first calls this last. */
  @Override
  void populate() {
    com.zel.hvl.r7tx.OS.Control_SetVisible(shell, true);
    pump();
  }
}

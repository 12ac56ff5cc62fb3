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

  /** Shows the shell; a test that adds to it first calls this last. */
  @Override
  void populate() {
    com.zel.hvl.r7tx.OS.Control_SetVisible(shell, true);
    pump();
  }
}

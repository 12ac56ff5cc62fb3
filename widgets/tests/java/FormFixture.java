package com.zel.hvl.test;

import com.zel.hvl.eswt.OS;

/** The control fixture with a composite over the shell's whole client area, the test's form. */
abstract class FormFixture extends ControlFixture {
  private final String formName;
  int form;

  /** The form's callbacks are noted under its name (none for a null name). */
  FormFixture(String formName, Integer... noted) {
    super(noted);
    this.formName = formName;
  }

  @Override
  void populate() {
    form = place(OS.Composite_New(shell, 0), formName, 0, 0, 200, 200);
  }
}

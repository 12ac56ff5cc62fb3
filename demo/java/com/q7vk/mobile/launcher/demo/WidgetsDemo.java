package com.q7vk.mobile.launcher.demo;

import com.zel.hvl.r7tx.CallbackPeer;
import com.zel.hvl.r7tx.OS;
import java.io.File;
import java.io.PrintStream;

/**
 * The widget toolkit on the simulated handheld: a display with its event loop, system colours,
 * fonts measured from real font files, injected input, and a picture of the screen.
 */
public final class WidgetsDemo {
  private WidgetsDemo() {}

  private static native void fillRect(int colour, int x, int y, int width, int height);
  private static native void drawText(int font, int colour, int x, int y, String text);
  private static native boolean saveScreen(String hostPath);
  private static native int screenGraphics(int x, int y, int width, int height);
  private static native int padShell(int display, int x, int y, int width, int height);
  private static native int padControl(int shell);
  private static native void startSnapshot(String windowClass, String hostPath, String typed);
  private static native boolean finishSnapshot();
  private static native int lineCount(int textArea);

  public static void run(PrintStream out) throws Exception {
    System.loadLibrary("uxappro11");
    System.loadLibrary("uxappro11_demo");
    boolean[] refusalExpected = {false};
    OS.hvlErrorHandler = (name, code, message) -> out.println(refusalExpected[0]
        ? "  refused, as expected: " + name + " answered " + code + " " + message
        : "  toolkit error in " + name + ": " + code + " " + message);

    int display = OS.Display_New();
    OS.Display_InitCallbacks(display, new Object());
    CallbackPeer.registerAll(display);
    int[] insets = com.zel.hvl.eswt.OS.Display_GetInsets(display);
    out.println("Display created; task bar strip at the top: " + insets[1] + " pixels");
    out.println("Platform capability 4 = " + com.zel.hvl.eswt.OS.Platform_GetCapability(4));

    int window = com.zel.hvl.eswt.OS.Display_GetSystemColor(display, 7);
    int highlight = com.zel.hvl.eswt.OS.Display_GetSystemColor(display, 14);
    int highlightText = com.zel.hvl.eswt.OS.Display_GetSystemColor(display, 15);
    int text = com.zel.hvl.eswt.OS.Display_GetSystemColor(display, 9);
    int accent = OS.Color_New(display, 0, 128, 64);
    out.println("System colours: window " + rgb(window) + ", highlight " + rgb(highlight));

    int body = OS.Font_New(display, "Tahoma", 10, 0);
    int title = OS.Font_New(display, "Tahoma", 14, 2);
    int mono = OS.Font_New(display, "fixed", 9, 0);
    int serif = com.zel.hvl.eswt.OS.Font_NewLogical(display, 3, 11, 4);
    for (int font : new int[] {body, title, mono, serif}) {
      out.println("Font " + com.zel.hvl.eswt.OS.Font_GetName(font) + " " + OS.Font_GetSizeInPoints(font)
          + "pt style " + com.zel.hvl.eswt.OS.Font_GetStyle(font) + ": ascent " + OS.Font_GetAscent(font)
          + ", descent " + OS.Font_GetDescent(font) + ", \"VORK@MOBILE\" is "
          + com.zel.hvl.eswt.OS.Font_StringAdvance(font, "VORK@MOBILE") + " pixels wide");
    }
    out.println("Asking for a colour with red 300 on purpose (0 to 255 is the range): it must be refused");
    refusalExpected[0] = true;
    OS.Color_New(display, 300, 0, 0);
    refusalExpected[0] = false;

    // A screen drawn with the toolkit's colours and fonts.
    fillRect(window, 0, insets[1], 240, 320 - insets[1]);
    fillRect(highlight, 0, insets[1], 240, 30);
    drawText(title, highlightText, 8, insets[1] + 6, "VORK@MOBILE");
    drawText(body, text, 8, insets[1] + 44, "Meter 0042: 1234.5 kWh");
    drawText(serif, accent, 8, insets[1] + 66, "Read over Bluetooth");
    drawText(mono, text, 8, insets[1] + 90, "0123456789 iiiii WWWWW");

    // Shapes drawn through a graphics context, and a PNG decoded from a file on the device.
    drawShapesAndPicture(out, display, insets[1] + 112);

    // The event loop: input injected into the device, a wake-up from another thread.
    com.zel.hvl.eswt.OS.Display_PostKeyEvent(display, 1, 'a', 'a');
    com.zel.hvl.eswt.OS.Display_PostKeyEvent(display, 2, 'a', 'a');
    com.zel.hvl.eswt.OS.Display_PostPointerMoveEvent(display, 120, 160);
    Thread waker = new Thread(() -> OS.Display_Wake(display));
    waker.start();
    OS.Display_Sleep(display);
    waker.join();
    int handled = 0;
    while (OS.Display_ReadAndDispatch(display)) handled++;
    out.println("Event loop woke and handled " + handled + " message(s)");

    // A control on the screen reacting to taps and keys injected into the device.
    tapPad(out, display, body);

    String root = System.getenv().getOrDefault("VORK_DEVICE_ROOT", "/tmp/vork-device");
    File png = new File(root, "widgets-demo.png");
    out.println(saveScreen(png.getPath()) ? "Screen saved to " + png : "Could not save the screen");

    // A meter-reading form of real controls, filled by injected taps and typing.
    meterForm(out, display, insets[1]);
    File form = new File(root, "widgets-form.png");
    out.println(saveScreen(form.getPath()) ? "Form saved to " + form : "Could not save the form");

    // A shell with a menu bar, a popup menu chosen with the pointer and the file dialog.
    menusAndDialog(out, display, root);

    // Shown in a window (VORK_DISPLAY=window, scripts/demo.sh --live): the application stays
    // for a person to use until its window is closed.
    if ("1".equals(System.getenv("VORK_DEMO_LIVE"))) liveSession(out, display, insets[1]);

    for (int font : new int[] {body, title, mono, serif}) OS.Font_Dispose(font);
    for (int colour : new int[] {window, highlight, highlightText, text, accent}) OS.Color_Dispose(colour);
    OS.Device_Dispose(display);
    OS.hvlErrorHandler = null;
  }

  private static void drawShapesAndPicture(PrintStream out, int display, int top) throws Exception {
    int gc = screenGraphics(0, top, 240, 320 - top);
    int red = OS.Color_New(display, 200, 40, 30), blue = OS.Color_New(display, 40, 90, 200);
    int yellow = OS.Color_New(display, 240, 200, 40), black = OS.Color_New(display, 0, 0, 0);
    OS.Graphics_SetForeground(gc, black);
    OS.Graphics_SetBackground(gc, blue);
    OS.Graphics_FillRoundRectangle(gc, 8, top + 4, 70, 40, 14, 14);
    OS.Graphics_DrawRoundRectangle(gc, 8, top + 4, 70, 40, 14, 14);
    OS.Graphics_SetBackground(gc, yellow);
    OS.Graphics_FillArc(gc, 86, top + 4, 44, 44, 30, 300);
    OS.Graphics_SetForeground(gc, red);
    OS.Graphics_SetLineWidth(gc, 3);
    OS.Graphics_DrawOval(gc, 140, top + 4, 44, 44);
    OS.Graphics_SetLineWidth(gc, 1);
    OS.Graphics_DrawPolyline(gc, new int[] {190, top + 44, 202, top + 8, 214, top + 44, 226, top + 8}, 8);

    // A small picture written as a PNG file into the device, decoded by the toolkit.
    String root = System.getenv().getOrDefault("VORK_DEVICE_ROOT", "/tmp/vork-device");
    java.awt.image.BufferedImage picture = new java.awt.image.BufferedImage(64, 48,
        java.awt.image.BufferedImage.TYPE_INT_ARGB);
    for (int y = 0; y < 48; y++)
      for (int x = 0; x < 64; x++) {
        boolean ring = Math.abs(Math.hypot(x - 32, y - 24) - 18) < 4;
        picture.setRGB(x, y, ring ? 0xFF00A050 : ((x * 4) << 24) | 0x3060C0);
      }
    javax.imageio.ImageIO.write(picture, "png", new File(root, "meter.png"));
    int image = com.zel.hvl.eswt.OS.Image_NewFromFile(display, "\\meter.png");
    int[] bounds = OS.Image_GetBounds(image);
    out.println("Decoded \\meter.png: " + bounds[2] + " x " + bounds[3] + ", " + OS.Image_GetDepth(image)
        + " bits per pixel");
    OS.Graphics_DrawImage(gc, image, 8, top + 56);
    com.zel.hvl.eswt.OS.Graphics_DrawImageRegion(gc, image, 0, 0, 64, 48, 90, top + 56, 128, 96);
    OS.Image_Dispose(image);
    OS.Graphics_Dispose(gc);
    for (int colour : new int[] {red, blue, yellow, black}) OS.Color_Dispose(colour);
  }

  /** The pad's Java peer: it counts taps, collects typed characters and paints both. */
  static final class Pad extends CallbackPeer {
    final PrintStream out;
    final int display;
    final int font;
    int control;
    int taps;
    final StringBuilder typed = new StringBuilder();

    Pad(PrintStream out, int display, int font) {
      this.out = out;
      this.display = display;
      this.font = font;
    }

    @Override
    public void pointerEvent(int kind, int x, int y, int button, int modifiers) {
      if (kind == 1) out.println("  pad pressed at " + x + "," + y);
      if (kind == 2) {
        taps++;
        out.println("  pad released at " + x + "," + y + (modifiers == 64 ? " (long press)" : ""));
        com.zel.hvl.eswt.OS.Control_SetBackground(control, 0);  // repaint
      }
    }

    @Override
    public boolean keyEvent(int kind, char character, int keyCode, int modifiers) {
      if (kind == 1 && character != 0xFFFF && character >= ' ') {
        typed.append(character);
        out.println("  pad typed '" + character + "'");
        com.zel.hvl.eswt.OS.Control_SetBackground(control, 0);
        return true;
      }
      return false;
    }

    @Override
    public void focusEvent(int kind) {
      out.println("  pad " + (kind == 1 ? "took" : "lost") + " the focus");
    }

    @Override
    public void paint(int x, int y, int width, int height) {
      int gc = OS.Control_NewGraphics(control, 0);
      int paper = OS.Color_New(display, 255, 250, 220), ink = OS.Color_New(display, 20, 40, 120);
      int[] bounds = OS.Control_GetBounds(control);
      OS.Graphics_SetBackground(gc, paper);
      OS.Graphics_FillRectangle(gc, 0, 0, bounds[2], bounds[3]);
      OS.Graphics_SetForeground(gc, ink);
      OS.Graphics_DrawRectangle(gc, 0, 0, bounds[2] - 1, bounds[3] - 1);
      OS.Graphics_SetFont(gc, font);
      OS.Graphics_DrawString(gc, "Taps: " + taps + "   Typed: " + typed, 6, 6, 8);
      OS.Graphics_Dispose(gc);
      OS.Color_Dispose(paper);
      OS.Color_Dispose(ink);
    }
  }

  private static void tapPad(PrintStream out, int display, int font) throws Exception {
    int shell = padShell(display, 0, 276, 240, 44);
    int control = padControl(shell);
    OS.Control_SetBounds(control, 4, 4, 232, 36);
    Pad pad = new Pad(out, display, font);
    pad.control = control;
    OS.Widget_SetData(control, pad);
    while (OS.Display_ReadAndDispatch(display)) {}
    out.println("Tap pad: focus " + com.zel.hvl.eswt.OS.Control_ForceFocus(control) + ", injecting two taps and \"ok\"");
    com.zel.hvl.eswt.OS.Display_PostPointerMoveEvent(display, 40, 296);
    com.zel.hvl.eswt.OS.Display_PostPointerEvent(display, 1, 8);
    com.zel.hvl.eswt.OS.Display_PostPointerEvent(display, 2, 8);
    com.zel.hvl.eswt.OS.Display_PostPointerMoveEvent(display, 200, 300);
    com.zel.hvl.eswt.OS.Display_PostPointerEvent(display, 1, 8);
    com.zel.hvl.eswt.OS.Display_PostPointerEvent(display, 2, 8);
    for (char c : "ok".toCharArray()) {
      com.zel.hvl.eswt.OS.Display_PostKeyEvent(display, 1, c, c);
      com.zel.hvl.eswt.OS.Display_PostKeyEvent(display, 2, c, c);
    }
    while (OS.Display_ReadAndDispatch(display)) {}
    out.println("Tap pad shows: Taps: " + pad.taps + "   Typed: " + pad.typed);
  }

  /** Reports what the form's controls say to Java. */
  static final class FormPeer extends CallbackPeer {
    final PrintStream out;
    final String name;

    FormPeer(PrintStream out, String name) {
      this.out = out;
      this.name = name;
    }

    @Override
    public void buttonClicked() {
      out.println("  " + name + " clicked");
    }

    @Override
    public void listSelection(int index, int kind) {
      out.println("  " + name + " selected item " + index + (kind == 2 ? " (double tap)" : ""));
    }

    @Override
    public void comboSelection(int index) {
      out.println("  " + name + " chose item " + index);
    }

    @Override
    public void textChanged() {
      out.println("  " + name + " changed");
    }

    @Override
    public void scrolled(int value, int kind) {
      out.println("  " + name + " scrolled to " + value + " (kind " + kind + ")");
    }
  }

  /** Gives the shell a menu bar with a File menu: returns the bar, the File item and its drop-down. */
  private static int[] fileMenu(int shell) {
    int bar = com.zel.hvl.eswt.OS.MenuBar_New(shell);
    com.zel.hvl.eswt.OS.Shell_SetMenuBar(shell, bar);
    int file = com.zel.hvl.eswt.OS.CascadeMenuItem_New(bar, 0);
    com.zel.hvl.eswt.OS.LabeledMenuItem_SetText(file, "File", "");
    int drop = com.zel.hvl.eswt.OS.DropDownMenu_New(shell, 0);
    com.zel.hvl.eswt.OS.CascadeMenuItem_SetMenu(file, drop);
    return new int[] {bar, file, drop};
  }

  private static void menusAndDialog(PrintStream out, int display, String root) throws Exception {
    new File(root, "Field").mkdirs();
    java.nio.file.Files.writeString(new File(root, "Field/readings.csv").toPath(), "0042;1234.5\n");
    int shell = OS.Shell_New(display, 0x20);
    int[] menu = fileMenu(shell);
    int drop = menu[2];
    int open = com.zel.hvl.eswt.OS.PushMenuItem_New(drop, 0);
    com.zel.hvl.eswt.OS.LabeledMenuItem_SetText(open, "Open", "Ctrl+O");
    com.zel.hvl.eswt.OS.LabeledMenuItem_SetAccelerator(open, 0x40000 | 'o');
    OS.Control_SetVisible(shell, true);
    while (OS.Display_ReadAndDispatch(display)) {}

    int popup = com.zel.hvl.eswt.OS.PopupMenu_New(shell);
    String[] labels = {"Read meter", "Copy reading", "Settings"};
    int[] items = new int[labels.length];
    for (int i = 0; i < labels.length; i++) {
      items[i] = com.zel.hvl.eswt.OS.PushMenuItem_New(popup, i);
      com.zel.hvl.eswt.OS.LabeledMenuItem_SetText(items[i], labels[i], i == 1 ? "Ctrl+C" : "");
      String label = labels[i];
      OS.Widget_SetData(items[i], new CallbackPeer() {
        @Override
        public void menuItemChosen(int unused) {
          out.println("Menu item chosen: " + label);
        }
      });
    }
    File menuShot = new File(root, "widgets-menu.png");
    startSnapshot("PopupMenu", menuShot.getPath(), "");
    com.zel.hvl.eswt.OS.PopupMenu_Show(popup, 40, 60);
    out.println(finishSnapshot() ? "Open menu saved to " + menuShot : "Could not save the open menu");
    while (OS.Display_ReadAndDispatch(display)) {}

    int dialog = com.zel.hvl.eswt.OS.FileDialog_New(shell, 0);
    com.zel.hvl.eswt.OS.FileDialog_SetFilterPath(dialog, "\\Field");
    com.zel.hvl.eswt.OS.FileDialog_SetTitle(dialog, "Open readings");
    File dialogShot = new File(root, "widgets-dialog.png");
    startSnapshot("FileDialog", dialogShot.getPath(), "readings.csv");
    boolean chosen = com.zel.hvl.eswt.OS.FileDialog_Open(dialog);
    out.println(finishSnapshot() ? "File dialog saved to " + dialogShot : "Could not save the file dialog");
    out.println(chosen ? "File chosen: " + com.zel.hvl.eswt.OS.FileDialog_GetFilterPath(dialog)
        + com.zel.hvl.eswt.OS.FileDialog_GetFileNames(dialog)[0] : "No file chosen");
    OS.Widget_Dispose(dialog);
    for (int item : items) OS.Widget_Dispose(item);
    OS.Widget_Dispose(popup);
    OS.Widget_Dispose(open);
    OS.Widget_Dispose(drop);
    OS.Widget_Dispose(menu[1]);
    OS.Widget_Dispose(menu[0]);
    OS.Widget_Dispose(shell);
    while (OS.Display_ReadAndDispatch(display)) {}
  }

  private static void tap(int display, int x, int y) {
    com.zel.hvl.eswt.OS.Display_PostPointerMoveEvent(display, x, y);
    com.zel.hvl.eswt.OS.Display_PostPointerEvent(display, 1, 8);
    com.zel.hvl.eswt.OS.Display_PostPointerEvent(display, 2, 8);
    while (OS.Display_ReadAndDispatch(display)) {}
  }

  private static void type(int display, String text) {
    for (char c : text.toCharArray()) {
      com.zel.hvl.eswt.OS.Display_PostKeyEvent(display, 1, c, c);
      com.zel.hvl.eswt.OS.Display_PostKeyEvent(display, 2, c, c);
    }
    while (OS.Display_ReadAndDispatch(display)) {}
  }

  private static int add(PrintStream out, int control, String name, int x, int y, int width, int height) {
    OS.Widget_SetData(control, new FormPeer(out, name));
    OS.Control_SetBounds(control, x, y, width, height);
    OS.Control_SetVisible(control, true);
    return control;
  }

  private static void meterForm(PrintStream out, int display, int top) throws Exception {
    int shell = padShell(display, 0, top, 240, 320 - top);
    int[] f = buildForm(out, shell, 320 - top);
    int meter = f[0], kind = f[1], readings = f[2], zoom = f[3], notes = f[4];
    while (OS.Display_ReadAndDispatch(display)) {}

    out.println("Form: filling it by taps and typing");
    tap(display, 70 + 20, top + 32 + 10);
    type(display, "4207");
    tap(display, 70 + 20, top + 60 + 10);  // drop the kind list
    int[] kindBounds = OS.Control_GetBounds(kind);
    int row = 14;
    tap(display, 70 + 20, top + kindBounds[1] + kindBounds[3] + 1 + 2 * row + row / 2);  // "Water"
    tap(display, 20, top + 88 + 1 + 2 * row + row / 2);  // the third reading
    tap(display, 170, top + 88 + 70 - 5);  // the zoom bar's lower arrow
    tap(display, 20, top + 164 + 10);
    type(display, "ok");
    wrappedNote(out, display, notes);
    readingsThatScroll(out, display, top, readings);
    tap(display, 12, top + 224 + 10);
    tap(display, 126, top + 224 + 10);
    tap(display, 110, top + 250 + 13);
    out.println("Form now: meter \"" + com.zel.hvl.eswt.OS.AbstractTextComponent_GetText(meter) + "\", kind "
        + com.zel.hvl.eswt.OS.Choice_GetSelectedItemIndex(kind) + ", reading "
        + com.zel.hvl.eswt.OS.List_GetSelectionIndex(readings) + ", zoom "
        + com.zel.hvl.eswt.OS.Adjustable_GetValue(zoom) + ", notes \""
        + com.zel.hvl.eswt.OS.AbstractTextComponent_GetText(notes) + "\"");
  }

  /** A longer note typed into the notes area wraps over more lines than the area shows. */
  private static void wrappedNote(PrintStream out, int display, int notes) {
    int[] changes = {0};
    OS.Widget_SetData(notes, new CallbackPeer() {
      @Override
      public void textChanged() {
        changes[0]++;
      }
    });
    type(display, " meter behind the garage door and read by torchlight at dusk with the seal intact");
    OS.Widget_SetData(notes, new FormPeer(out, "notes"));
    out.println("  notes changed " + changes[0] + " times as the note was typed; it wraps over "
        + lineCount(notes) + " lines");
  }

  /**
   * The readings list holds more rows than it shows: taps on its own bar's arrows (screen x
   * 142..154, the list at y 88..157 of the form) scroll it, and its bar follows.
   */
  private static void readingsThatScroll(PrintStream out, int display, int top, int readings) {
    int bar = com.zel.hvl.eswt.OS.Scrollable_GetVerticalBar(readings);
    out.println("Readings list: the first row shown is " + com.zel.hvl.eswt.OS.Adjustable_GetValue(bar));
    for (int i = 0; i < 4; i++) tap(display, 148, top + 88 + 70 - 6);  // the down arrow
    out.println("  down arrow four times: first row " + com.zel.hvl.eswt.OS.Adjustable_GetValue(bar));
    tap(display, 148, top + 88 + 6);  // the up arrow
    out.println("  up arrow once: first row " + com.zel.hvl.eswt.OS.Adjustable_GetValue(bar));
  }

  /** The meter-reading form on a shell: the meter field, kind box, readings list, zoom bar, notes. */
  private static int[] buildForm(PrintStream out, int shell, int height) {
    int form = add(out, com.zel.hvl.eswt.OS.Composite_New(shell, 0), "form", 0, 0, 240, height);
    int y = 6;
    int title = add(out, com.zel.hvl.eswt.OS.Label_New(form, 0x2), "title", 4, y, 232, 20);
    com.zel.hvl.eswt.OS.Label_SetText(title, "Meter reading");
    com.zel.hvl.eswt.OS.Label_SetAlignment(title, 2);
    y += 26;
    int meterLabel = add(out, com.zel.hvl.eswt.OS.Label_New(form, 0), "label", 6, y + 3, 60, 18);
    com.zel.hvl.eswt.OS.Label_SetText(meterLabel, "Meter:");
    int meter = add(out, com.zel.hvl.eswt.OS.TextField_New(form, 0x800), "meter field", 70, y, 160, 22);
    y += 28;
    int kindLabel = add(out, com.zel.hvl.eswt.OS.Label_New(form, 0), "label", 6, y + 3, 60, 18);
    com.zel.hvl.eswt.OS.Label_SetText(kindLabel, "Kind:");
    int kind = add(out, com.zel.hvl.eswt.OS.Choice_New(form), "kind box", 70, y, 160, 22);
    for (String k : new String[] {"Electricity", "Gas", "Water", "Heat"}) com.zel.hvl.eswt.OS.Choice_AddItem(kind, k, -1);
    com.zel.hvl.eswt.OS.Choice_SelectItem(kind, 0);
    y += 28;
    int readings = add(out, com.zel.hvl.eswt.OS.List_New(form, 0x800 | 0x20000), "readings list", 6, y, 150, 70);
    for (int i = 1; i <= 12; i++) {
      com.zel.hvl.eswt.OS.List_Add(readings, String.format("2026-12-%02d  %d.5", i, 1200 + 7 * i), -1);
    }
    int zoom = add(out, com.zel.hvl.eswt.OS.Scrollbar_New(form), "zoom bar", 164, y, 13, 70);
    com.zel.hvl.eswt.OS.Adjustable_SetValue(zoom, 20);
    y += 76;
    // A note wraps at the area's width.
    int notes = add(out, com.zel.hvl.eswt.OS.TextArea_New(form, 0x800 | 0x100), "notes", 6, y, 228, 54);
    y += 60;
    int sealed = add(out, com.zel.hvl.eswt.OS.Checkbox_New(form, 0), "seal box", 6, y, 110, 20);
    com.zel.hvl.eswt.OS.Button_SetLabel(sealed, "Seal intact");
    int read = add(out, com.zel.hvl.eswt.OS.RadioButton_New(form, 0), "read radio", 120, y, 60, 20);
    com.zel.hvl.eswt.OS.Button_SetLabel(read, "Read");
    int est = add(out, com.zel.hvl.eswt.OS.RadioButton_New(form, 0), "estimated radio", 180, y, 60, 20);
    com.zel.hvl.eswt.OS.Button_SetLabel(est, "Est.");
    y += 26;
    int save = add(out, com.zel.hvl.eswt.OS.PushButton_New(form, 0), "save button", 70, y, 100, 26);
    com.zel.hvl.eswt.OS.Button_SetLabel(save, "Save");
    return new int[] {meter, kind, readings, zoom, notes};
  }

  /**
   * The application left for a person: a shell with the form and a File menu (the file dialog,
   * Exit), used in the device's window until the window is closed or Exit is chosen.
   */
  private static void liveSession(PrintStream out, int display, int top) throws Exception {
    boolean[] closing = {false};
    int shell = OS.Shell_New(display, 0x20);
    OS.Widget_SetData(shell, new CallbackPeer() {
      @Override
      public void windowEvent(int event) {
        if (event == 201) closing[0] = true;
      }
    });
    int drop = fileMenu(shell)[2];
    int open = com.zel.hvl.eswt.OS.PushMenuItem_New(drop, 0);
    com.zel.hvl.eswt.OS.LabeledMenuItem_SetText(open, "Open readings...", "");
    int exit = com.zel.hvl.eswt.OS.PushMenuItem_New(drop, 1);
    com.zel.hvl.eswt.OS.LabeledMenuItem_SetText(exit, "Exit", "");
    OS.Widget_SetData(open, new CallbackPeer() {
      @Override
      public void menuItemChosen(int unused) {
        int dialog = com.zel.hvl.eswt.OS.FileDialog_New(shell, 0);
        com.zel.hvl.eswt.OS.FileDialog_SetFilterPath(dialog, "\\Field");
        com.zel.hvl.eswt.OS.FileDialog_SetTitle(dialog, "Open readings");
        boolean chosen = com.zel.hvl.eswt.OS.FileDialog_Open(dialog);
        out.println(chosen ? "  file chosen: " + com.zel.hvl.eswt.OS.FileDialog_GetFilterPath(dialog)
            + com.zel.hvl.eswt.OS.FileDialog_GetFileNames(dialog)[0] : "  no file chosen");
        OS.Widget_Dispose(dialog);
      }
    });
    OS.Widget_SetData(exit, new CallbackPeer() {
      @Override
      public void menuItemChosen(int unused) {
        closing[0] = true;
      }
    });
    OS.Control_SetVisible(shell, true);
    while (OS.Display_ReadAndDispatch(display)) {}
    buildForm(out, shell, 320 - top - 26);
    while (OS.Display_ReadAndDispatch(display)) {}
    out.println("The application is yours: use it in its window, close the window (or File > Exit) to end");
    while (!closing[0]) {
      if (!OS.Display_ReadAndDispatch(display)) OS.Display_Sleep(display);
    }
    out.println("Window closed: the application ends");
    OS.Widget_Dispose(shell);
    while (OS.Display_ReadAndDispatch(display)) {}
  }

  private static String rgb(int colour) {
    return String.format("#%02X%02X%02X", com.zel.hvl.eswt.OS.Color_GetRed(colour),
        com.zel.hvl.eswt.OS.Color_GetGreen(colour), com.zel.hvl.eswt.OS.Color_GetBlue(colour));
  }
}

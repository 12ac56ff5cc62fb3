package com.zel.hvl.eswt;

/** The extended set of the toolkit's natives. */
public final class OS {
  static {
    System.loadLibrary("uxappro11");
  }

  private OS() {}

  // Display
  public static native void Display_Beep(int display);
  public static native int Display_GetSystemColor(int display, int id);
  public static native int[] Display_GetInsets(int display);
  public static native boolean Display_PostKeyEvent(int display, int kind, int keyCode, char character);
  public static native boolean Display_PostPointerEvent(int display, int kind, int button);
  public static native boolean Display_PostPointerMoveEvent(int display, int x, int y);
  public static native void Display_ClearFocus(int display);
  public static native void Display_SetFullScreenShell(int display, int shell);
  public static native int Platform_GetCapability(int id);

  // Controls
  public static native void Control_CopyArea(int control, int image, int x, int y, int width, int height);
  public static native boolean Control_ForceFocus(int control);
  public static native int Control_GetBackgroundRGB(int control);
  public static native int Control_GetForegroundRGB(int control);
  public static native int Control_GetDefaultFont(int control);
  public static native int[] Control_GetMinimumSize(int control);
  public static native void Control_MoveAbove(int control, int other);
  public static native void Control_MoveBelow(int control, int other);
  public static native void Control_SetBackground(int control, int color);
  public static native void Control_SetForeground(int control, int color);
  public static native void Control_SetFont(int control, int font);
  public static native void Control_SetEnabled(int control, boolean enabled);
  public static native void Control_SetRedraw(int control, boolean redraw);
  public static native boolean Control_InheritsBackground(int control);
  public static native void Control_SetCursor(int control, int cursor);

  // Buttons.
  public static native int PushButton_New(int parent, int style);
  public static native int Checkbox_New(int parent, int style);
  public static native int RadioButton_New(int parent, int style);
  public static native void Button_SetLabel(int button, String label);
  public static native void Button_SetSelection(int button, boolean selected);

  // Scroll bars, adjustables, scrollables and composites.
  public static native int Scrollbar_New(int parent);
  public static native void Scrollbar_SetOrientation(int scrollbar, int orientation);
  public static native int Adjustable_GetMinimum(int adjustable);
  public static native int Adjustable_GetMaximum(int adjustable);
  public static native int Adjustable_GetValue(int adjustable);
  public static native int Adjustable_GetVisibleAmount(int adjustable);
  public static native void Adjustable_SetMinimum(int adjustable, int value);
  public static native void Adjustable_SetMaximum(int adjustable, int value);
  public static native void Adjustable_SetValue(int adjustable, int value);
  public static native void Adjustable_SetVisibleAmount(int adjustable, int value);
  public static native void Adjustable_SetUnitIncrement(int adjustable, int value);
  public static native void Adjustable_SetBlockIncrement(int adjustable, int value);
  public static native int Composite_New(int parent, int style);

  // Shells
  public static native int Shell_NewChild(int parent, int style);
  public static native void Shell_SetResizable(int shell, boolean resizable);
  public static native boolean Shell_GetMinimized(int shell);
  public static native void Shell_SetMinimized(int shell, boolean minimized);
  public static native void Shell_SetImage(int shell, int image);
  public static native void Shell_SetMenuBar(int shell, int menuBar);

  // File dialog
  public static native int FileDialog_New(int parent, int style);
  public static native void FileDialog_SetTitle(int dialog, String title);
  public static native void FileDialog_SetFilterPath(int dialog, String path);
  public static native void FileDialog_SetFileName(int dialog, String name);
  public static native boolean FileDialog_Open(int dialog);
  public static native String FileDialog_GetFilterPath(int dialog);
  public static native String[] FileDialog_GetFileNames(int dialog);

  // Clipboard, cursors and the screen device
  public static native String Clipboard_GetText(int unused1, int unused2);
  public static native void Clipboard_SetText(String text);
  public static native int Cursor_New(int device, int type);
  public static native void Cursor_Dispose(int cursor);
  public static native int[] Device_GetDPI(int device);
  public static native int Device_GetDepth(int device);
  public static native boolean Device_IsDirect(int device);
  public static native int[] Device_GetDirectPaletteMasks(int device);
  public static native int Device_GetAvailableAcceleratedMemory(int device);
  public static native void Device_GetIndexedPalette(int device, byte[] red, byte[] green, byte[] blue);
  public static native void Device_CopyArea(int device, int a, int b, int c, int d, int e);

  // Menus and menu items
  public static native int MenuBar_New(int shell);
  public static native int DropDownMenu_New(int owner, int unused);
  public static native int PopupMenu_New(int control);
  public static native void PopupMenu_Show(int menu, int x, int y);
  public static native void Menu_SetFont(int menu, int font);
  public static native int PushMenuItem_New(int menu, int index);
  public static native int SeparatorItem_New(int menu, int index);
  public static native int CascadeMenuItem_New(int menu, int index);
  public static native int StateMenuItem_New(int menu, int index, int style);
  public static native void CascadeMenuItem_SetMenu(int item, int menu);
  public static native void StateMenuItem_SetSelection(int item, boolean selected);
  public static native void AbstractMenuItem_SetEnabled(int item, boolean enabled);
  public static native void LabeledMenuItem_SetText(int item, String text, String acceleratorText);
  public static native void LabeledMenuItem_SetAccelerator(int item, int accelerator);
  public static native void LabeledMenuItem_SetFont(int item, int font);

  // Combo boxes.
  public static native int Choice_New(int parent);
  public static native int Choice_NewWithStyle(int parent, int style);
  public static native void Choice_AddItem(int choice, String item, int index);
  public static native void Choice_RemoveItem(int choice, int index);
  public static native void Choice_RemoveAllItems(int choice);
  public static native void Choice_SelectItem(int choice, int index);
  public static native int Choice_GetSelectedItemIndex(int choice);

  // Labels.
  public static native int Label_New(int parent, int style);
  public static native void Label_SetText(int label, String text);
  public static native void Label_SetAlignment(int label, int alignment);

  // Lists.
  public static native int List_New(int parent, int style);
  public static native void List_Add(int list, String item, int index);
  public static native void List_SetItem(int list, int index, String item);
  public static native void List_Remove(int list, int index);
  public static native void List_RemoveAll(int list);
  public static native void List_Select(int list, int index);
  public static native void List_Deselect(int list, int index);
  public static native void List_SelectIndices(int list, int[] indices, int count);
  public static native boolean List_IsSelected(int list, int index);
  public static native int List_GetSelectionIndex(int list);
  public static native int List_GetSelectionCount(int list);
  public static native int[] List_GetSelectionIndices(int list);
  public static native void List_SetTopItemIndex(int list, int index);
  public static native void List_SetMultipleMode(int list, boolean multiple);
  public static native int[] List_GetMinimumSize(int list, int rows);

  // Text fields and areas.
  public static native int TextField_New(int parent, int style);
  public static native int TextArea_New(int parent, int style);
  public static native int[] TextField_GetMinimumSize(int textField, int columns);
  public static native int[] TextArea_GetMinimumSize(int textArea, int rows, int columns);
  public static native int AbstractTextComponent_GetCharCount(int text);
  public static native String AbstractTextComponent_GetText(int text);
  public static native void AbstractTextComponent_SetText(int text, String value);
  public static native int[] AbstractTextComponent_GetSelection(int text);
  public static native String AbstractTextComponent_GetSelectionText(int text);
  public static native void AbstractTextComponent_SetSelection(int text, int start, int end);
  public static native void AbstractTextComponent_SelectAll(int text);
  public static native void AbstractTextComponent_SetCaretPosition(int text, int position);
  public static native void AbstractTextComponent_Replace(int text, String value, int start, int end);
  public static native void AbstractTextComponent_SetEchoChar(int text, char echo);
  public static native void AbstractTextComponent_SetEditable(int text, boolean editable);
  public static native int Scrollable_GetHorizontalBar(int scrollable);
  public static native int Scrollable_GetVerticalBar(int scrollable);
  public static native void Scrollable_SetAdjustableEnabled(int scrollable, int adjustable, boolean enabled);
  public static native void Scrollable_SetAdjustableVisible(int scrollable, int adjustable, boolean visible);
  public static native int[] Scrollable_GetAdjustableBounds(int scrollable, int adjustable);

  // Colours
  public static native int Color_GetRed(int color);
  public static native int Color_GetGreen(int color);
  public static native int Color_GetBlue(int color);

  // Fonts
  public static native int Font_NewLogical(int device, int family, int size, int style);
  public static native int Font_StringAdvance(int font, String text);
  public static native String Font_GetName(int font);
  public static native int Font_GetStyle(int font);

  // Sounds
  public static native int Sound_New();
  public static native void Sound_Play(int sound, byte[] data, int length, int repeatCount);
  public static native void Sound_Stop(int sound);
  public static native void Sound_Dispose(int sound);
  public static native int Sound_GetPreferredChunkSize(int ignored);

  // Graphics contexts
  public static native void Graphics_DrawImageRegion(int gc, int image, int srcX, int srcY, int srcWidth, int srcHeight,
      int destX, int destY, int destWidth, int destHeight);
  public static native void Graphics_ClearClipping(int gc);
  public static native void Graphics_SetXORMode(int gc, boolean on);
  public static native void Graphics_CopyArea(int gc, int srcX, int srcY, int width, int height, int destX, int destY);
  public static native void Graphics_FillBackground(int gc, int color, int x, int y, int width, int height);
  public static native void Graphics_SetLineNodeStyle(int a, int b, int c, int d);

  // Images
  public static native int Image_NewFromFile(int device, String path);
  public static native int Image_NewFromHandle(int device, int image);
  public static native int Image_Flip(int image, boolean horizontal, boolean vertical, int x, int y, int width, int height);
  public static native boolean Image_IsDirect(int image);
  public static native int Image_GetTransparentColor(int image);
  public static native int[] Image_GetDirectPaletteMasks(int image);
  public static native void Image_GetIndexedPalette(int image, byte[] reds, byte[] greens, byte[] blues);
  public static native int[] Image_GetPixelsHighColor(int image);
  public static native byte[] Image_GetPixelsLowColor(int image);
  public static native void Image_SetRGB(int image, int x, int y, int color);
}

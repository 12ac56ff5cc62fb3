package com.zel.hvl.r7tx;

import com.zel.hvl.HVLErrorHandler;

/** The basic set of the toolkit's natives. */
public final class OS {
  static {
    System.loadLibrary("uxappro11");
  }

  /** Where failures of every native go; a failure while this is null ends the VM. */
  public static HVLErrorHandler hvlErrorHandler;

  private OS() {}

  // Display and event loop
  public static native int Display_New();
  public static native void Display_InitCallbacks(int display, Object callbacks);
  public static native void Display_RegisterCallback(int display, int id, String className, String methodName);
  public static native boolean Display_ReadAndDispatch(int display);
  public static native void Display_Sleep(int display);
  public static native void Display_Wake(int display);

  // Widgets and devices
  public static native void Widget_SetData(int widget, Object data);
  public static native void Widget_Dispose(int widget);
  public static native void Device_Dispose(int device);

  // The screen device
  public static native int[] Device_GetBounds(int device);
  public static native String[] Device_GetTypefaces(int device, boolean scalable);

  // Shells
  public static native int Shell_New(int display, int style);
  public static native void Shell_SetText(int shell, String text);
  public static native void Shell_SetMaximized(int shell, boolean maximized);

  // Controls
  public static native int[] Control_GetBounds(int control);
  public static native void Control_SetBounds(int control, int x, int y, int width, int height);
  public static native void Control_SetVisible(int control, boolean visible);
  public static native int[] Scrollable_GetInsets(int scrollable);
  public static native int Control_NewGraphics(int control, int ignored);

  // Colours
  public static native int Color_New(int device, int red, int green, int blue);
  public static native void Color_Dispose(int color);

  // Fonts
  public static native int Font_New(int device, String name, int size, int style);
  public static native void Font_Dispose(int font);
  public static native int Font_GetAdvanceWidth(int font, char c);
  public static native int Font_GetAscent(int font);
  public static native int Font_GetDescent(int font);
  public static native int Font_GetLeading(int font);
  public static native int Font_GetSizeInPoints(int font);

  // Graphics contexts
  public static native void Graphics_Dispose(int gc);
  public static native void Graphics_DrawArc(int gc, int x, int y, int width, int height, int startAngle, int arcAngle);
  public static native void Graphics_FillArc(int gc, int x, int y, int width, int height, int startAngle, int arcAngle);
  public static native void Graphics_DrawImage(int gc, int image, int x, int y);
  public static native void Graphics_DrawLine(int gc, int x1, int y1, int x2, int y2);
  public static native void Graphics_DrawOval(int gc, int x, int y, int width, int height);
  public static native void Graphics_FillOval(int gc, int x, int y, int width, int height);
  public static native void Graphics_DrawPolygon(int gc, int[] coordinates, int count);
  public static native void Graphics_FillPolygon(int gc, int[] coordinates, int count);
  public static native void Graphics_DrawPolyline(int gc, int[] coordinates, int count);
  public static native void Graphics_DrawRectangle(int gc, int x, int y, int width, int height);
  public static native void Graphics_FillRectangle(int gc, int x, int y, int width, int height);
  public static native void Graphics_DrawRoundRectangle(int gc, int x, int y, int width, int height, int arcWidth, int arcHeight);
  public static native void Graphics_FillRoundRectangle(int gc, int x, int y, int width, int height, int arcWidth, int arcHeight);
  public static native void Graphics_DrawString(int gc, String text, int x, int y, int flags);
  public static native void Graphics_SetBackground(int gc, int color);
  public static native void Graphics_SetForeground(int gc, int color);
  public static native void Graphics_SetFont(int gc, int font);
  public static native void Graphics_SetLineWidth(int gc, int width);
  public static native void Graphics_SetClipping(int gc, int x, int y, int width, int height);

  // Images
  public static native int Image_NewFromSize(int device, int width, int height, int fillColor);
  public static native int Image_NewFromIntData(int device, int width, int height, int[] pixels, int depth,
      int transparentColor, int alpha, byte[] alphaData);
  public static native int Image_NewFromByteData(int device, int width, int height, byte[] pixels, int bytesPerRow,
      int depth, byte[] reds, byte[] greens, byte[] blues, int paletteSize, int transparentIndex);
  public static native int Image_NewFromFileData(int device, byte[] data, int length);
  public static native int Image_NewGraphics(int image);
  public static native void Image_Dispose(int image);
  public static native int[] Image_GetBounds(int image);
  public static native int Image_GetDepth(int image);
  public static native void Image_GetRGB(int image, int x, int y, int width, int height, int offset, int scanLength, int[] out);
}

package com.zel.hvl.test;

import com.zel.hvl.r7tx.OS;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;

/**
 * Errors recorded on a 240x320 screen at 96 dots per inch, and the graphics contexts, images and
 * colours a test keeps disposed of after it, in that order.
 */
abstract class GraphicsFixture {
  final Recorder recorder = new Recorder();
  final List<Integer> contexts = new ArrayList<>();
  final List<Integer> images = new ArrayList<>();
  final List<Integer> colours = new ArrayList<>();

  /** The bits per pixel of the screen. */
  int screenDepth() {
    return 32;
  }

  @BeforeEach
  final void recordErrors() {
    OS.hvlErrorHandler = recorder;
    Probe.setScreen(240, 320, screenDepth(), 96);
  }

  @AfterEach
  final void disposeKept() {
    contexts.forEach(OS::Graphics_Dispose);
    images.forEach(OS::Image_Dispose);
    colours.forEach(OS::Color_Dispose);
    OS.hvlErrorHandler = null;
  }

  /** A colour of 0xRRGGBB, disposed of after the test. */
  int colour(int rgb) {
    int c = OS.Color_New(0, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    colours.add(c);
    return c;
  }

  /** Disposes of the image after the test. */
  int keep(int image) {
    images.add(image);
    return image;
  }
}

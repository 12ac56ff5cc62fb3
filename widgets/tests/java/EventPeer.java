package com.zel.hvl.test;

import com.zel.hvl.r7tx.CallbackPeer;
import java.util.List;
import java.util.Set;

/**
 * A widget's peer that notes the callbacks of the kinds it is given (the callback ids of
 * CallbackPeer) as "name event values", e.g. "ok clicked" or "bar scroll 10 2", or without the
 * name when it is null; callbacks of other kinds reach it unnoted.
 */
final class EventPeer extends CallbackPeer {
  private final String name;
  private final List<String> events;
  private final Set<Integer> kinds;

  EventPeer(String name, List<String> events, Integer... kinds) {
    this.name = name;
    this.events = events;
    this.kinds = Set.of(kinds);
  }

  private void note(int kind, String event, int... values) {
    if (!kinds.contains(kind)) return;
    StringBuilder line = new StringBuilder();
    if (name != null) line.append(name).append(' ');
    line.append(event);
    for (int value : values) line.append(' ').append(value);
    events.add(line.toString());
  }

  @Override
  public void buttonClicked() {
    note(BUTTON_CLICK, "clicked");
  }

  @Override
  public void textChanged() {
    note(TEXT_CHANGED, "modified");
  }

  @Override
  public void listSelection(int index, int kind) {
    note(LIST_SELECTION, "selection", index, kind);
  }

  @Override
  public void comboSelection(int index) {
    note(COMBO_SELECTION, "combo", index);
  }

  @Override
  public void scrolled(int value, int kind) {
    note(SCROLL, "scroll", value, kind);
  }

  @Override
  public void pointerEvent(int kind, int x, int y, int button, int modifiers) {
    note(POINTER, "pointer", kind);
  }

  @Override
  public void windowEvent(int event) {
    note(WINDOW_EVENT, "window", event);
  }

  @Override
  public void focusEvent(int kind) {
    note(FOCUS, "focus", kind);
  }

  @Override
  public void paint(int x, int y, int width, int height) {
    note(PAINT, "paint", x, y, width, height);
  }

  @Override
  public void shellResized(int width, int height) {
    note(SHELL_RESIZED, "resized", width, height);
  }

  @Override
  public void shellMoved(int x, int y) {
    note(SHELL_MOVED, "moved", x, y);
  }
}

package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.zel.hvl.eswt.OS;
import com.zel.hvl.r7tx.CallbackPeer;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;

/** Menu bars, drop-down and popup menus, items, command ids and accelerators. */
class MenuTest extends TitledShellFixture {
  static final int MF_GRAYED = 1;
  static final int MF_CHECKED = 8;
  static final int CONTROL = 0x40000;
  static final int SHIFT = 0x20000;
  static final int ALT = 0x10000;

  /** Notes the item chosen and, for state items, the check mark it saw. */
  final class Peer extends CallbackPeer {
    final String name;
    final int menu;
    final int position;

    Peer(String name, int menu, int position) {
      this.name = name;
      this.menu = menu;
      this.position = position;
    }

    @Override
    public void menuItemChosen(int unused) {
      String seen = menu == 0 ? "" : " " + MenuProbe.item(menu, position).split("\\|")[1];
      events.add(name + seen);
    }
  }

  @Test
  void commandIdsStartAt108AndAreReusedAfterDisposal() {
    int menu = keep(OS.DropDownMenu_New(shell, 0));
    int first = OS.PushMenuItem_New(menu, 0);
    int second = keep(OS.PushMenuItem_New(menu, 1));
    assertEquals(108, MenuProbe.commandId(first));
    assertEquals(109, MenuProbe.commandId(second));
    // The system item carries the id as its id and its item data.
    assertEquals("|0|108|108|0", MenuProbe.item(menu, 0));
    com.zel.hvl.r7tx.OS.Widget_Dispose(first);
    assertEquals(1, MenuProbe.count(menu));
    int third = keep(OS.PushMenuItem_New(menu, 0));
    assertEquals(108, MenuProbe.commandId(third));
    // More items than the first table holds grow it.
    for (int i = 0; i < 40; i++) keep(OS.PushMenuItem_New(menu, i));
    assertEquals(42, MenuProbe.count(menu));
    assertEquals(149, MenuProbe.commandId(widgets.get(widgets.size() - 1)));
  }

  @Test
  void itemsTakeLabelsStatesAndSeparators() {
    int menu = keep(OS.DropDownMenu_New(shell, 0));
    int open = keep(OS.PushMenuItem_New(menu, 0));
    keep(OS.SeparatorItem_New(menu, 1));
    int save = keep(OS.PushMenuItem_New(menu, 1));  // before the separator
    OS.LabeledMenuItem_SetText(open, "Open", "Ctrl+O");
    OS.LabeledMenuItem_SetText(save, "Save", "");
    assertTrue(MenuProbe.item(menu, 0).startsWith("Open\tCtrl+O|"));
    assertTrue(MenuProbe.item(menu, 1).startsWith("Save|0|"));
    assertTrue(MenuProbe.item(menu, 2).startsWith("-|"));
    OS.AbstractMenuItem_SetEnabled(save, false);
    assertEquals(MF_GRAYED, Integer.parseInt(MenuProbe.item(menu, 1).split("\\|")[1]) & MF_GRAYED);
    OS.AbstractMenuItem_SetEnabled(save, true);
    assertEquals(0, Integer.parseInt(MenuProbe.item(menu, 1).split("\\|")[1]) & MF_GRAYED);
    OS.Menu_SetFont(menu, 0);
    OS.LabeledMenuItem_SetFont(open, 0);
  }

  @Test
  void choosingAStateItemFlipsItsMarkBeforeTheCallback() {
    int menu = keep(OS.DropDownMenu_New(shell, 0));
    int check = keep(OS.StateMenuItem_New(menu, 0, 0));
    int push = keep(OS.PushMenuItem_New(menu, 1));
    com.zel.hvl.r7tx.OS.Widget_SetData(check, new Peer("check", menu, 0));
    com.zel.hvl.r7tx.OS.Widget_SetData(push, new Peer("push", 0, 0));
    // Chosen through the control base (a popup or an accelerator: lParam 0).
    Probe.command(shell, 0, MenuProbe.commandId(check));
    Probe.command(shell, 0, MenuProbe.commandId(check));
    Probe.command(shell, 0, 0x10000 | MenuProbe.commandId(push));
    assertEquals(List.of("check " + MF_CHECKED, "check 0", "push"), events);
    OS.StateMenuItem_SetSelection(check, true);
    assertEquals(MF_CHECKED, Integer.parseInt(MenuProbe.item(menu, 0).split("\\|")[1]) & MF_CHECKED);
    // A command id whose item is gone is ignored.
    com.zel.hvl.r7tx.OS.Widget_Dispose(push);
    widgets.remove(Integer.valueOf(push));
    Probe.command(shell, 0, 109);
    assertEquals(3, events.size());
  }

  @Test
  void theMenuBarSitsAtTheTopAndPushesChildrenBelowIt() {
    int child = keep(OS.Composite_New(shell, 0));
    com.zel.hvl.r7tx.OS.Control_SetBounds(child, 0, 0, 50, 20);
    int bar = menuBar();
    int height = MenuProbe.barHeight(bar);
    assertTrue(height > 0);
    // The existing child moved down with the contents, a child placed later at 0 lands below.
    assertEquals(height, com.zel.hvl.r7tx.OS.Control_GetBounds(child)[1]);
    int later = keep(OS.Composite_New(shell, 0));
    com.zel.hvl.r7tx.OS.Control_SetBounds(later, 0, 0, 50, 20);
    assertEquals(height, com.zel.hvl.r7tx.OS.Control_GetBounds(later)[1]);
    int[] insets = com.zel.hvl.r7tx.OS.Scrollable_GetInsets(shell);
    assertTrue(insets[1] >= height, "top inset " + insets[1]);
    // A top-level shell with a menu bar loses its caption, and gets it back without.
    assertEquals(0, Probe.windowLong(shell, -16) & 0xC00000);
    OS.Shell_SetMenuBar(shell, 0);
    assertEquals(0xC00000, Probe.windowLong(shell, -16) & 0xC00000);
    assertEquals(0, com.zel.hvl.r7tx.OS.Control_GetBounds(child)[1]);
  }

  @Test
  void barCommandsAndCascadeItemsReachTheirItems() {
    FileMenu menu = fileMenu();
    int bar = menu.bar, file = menu.file, drop = menu.drop, open = menu.open;
    assertEquals(1, MenuProbe.count(bar));
    assertTrue(MenuProbe.item(bar, 0).startsWith("File|"));
    assertTrue(MenuProbe.item(bar, 0).endsWith("|" + MenuProbe.commandId(file) + "|1"));
    com.zel.hvl.r7tx.OS.Widget_SetData(open, new Peer("open", 0, 0));
    MenuProbe.barCommand(shell, MenuProbe.commandId(open));
    assertEquals(List.of("open"), events);
    // Taking the submenu away keeps the label.
    OS.CascadeMenuItem_SetMenu(file, 0);
    assertTrue(MenuProbe.item(bar, 0).startsWith("File|"));
    assertTrue(MenuProbe.item(bar, 0).endsWith("|0"));
    assertEquals(1, MenuProbe.count(drop));
  }

  @Test
  void acceleratorsAreKeptOncePerItemAndRemoved() {
    int bar = menuBar();
    int drop = keep(OS.DropDownMenu_New(shell, 0));
    int open = keep(OS.PushMenuItem_New(drop, 0));
    int save = keep(OS.PushMenuItem_New(drop, 1));
    // Drop-down menus belong to the shell: their items' accelerators are the shell's.
    OS.LabeledMenuItem_SetAccelerator(open, CONTROL | 'o');
    OS.LabeledMenuItem_SetAccelerator(open, CONTROL | SHIFT | 'o');
    OS.LabeledMenuItem_SetAccelerator(save, ALT | 's');
    int idOpen = MenuProbe.commandId(open), idSave = MenuProbe.commandId(save);
    assertArrayEquals(new int[] {1 | 8 | 4, 'O', idOpen, 1 | 0x10, 'S', idSave}, MenuProbe.accelerators(shell));
    OS.LabeledMenuItem_SetAccelerator(open, 0);
    assertArrayEquals(new int[] {1 | 0x10, 'S', idSave}, MenuProbe.accelerators(shell));
    com.zel.hvl.r7tx.OS.Widget_Dispose(save);
    widgets.remove(Integer.valueOf(save));
    assertArrayEquals(new int[] {}, MenuProbe.accelerators(shell));
    // More than the first ten entries.
    List<Integer> many = new ArrayList<>();
    for (int i = 0; i < 12; i++) {
      int item = keep(OS.PushMenuItem_New(bar, i));
      OS.LabeledMenuItem_SetAccelerator(item, CONTROL | ('a' + i));
      many.add(item);
    }
    assertEquals(36, MenuProbe.accelerators(shell).length);
    assertFalse(MenuProbe.hasTable(shell));
  }

  @Test
  void ctrlShiftAcceleratorFiresThroughTheEventLoop() {
    int drop = keep(OS.DropDownMenu_New(shell, 0));
    int open = keep(OS.PushMenuItem_New(drop, 0));
    com.zel.hvl.r7tx.OS.Widget_SetData(open, new Peer("open", 0, 0));
    OS.LabeledMenuItem_SetAccelerator(open, CONTROL | 'o');
    OS.LabeledMenuItem_SetAccelerator(open, CONTROL | SHIFT | 'o');
    Probe.focus(shell);
    Probe.key(0x11, false);
    Probe.key(0x10, false);
    Probe.key('O', false);
    Probe.key('O', true);
    Probe.key(0x10, true);
    Probe.key(0x11, true);
    pump();
    assertEquals(List.of("open"), events);
  }

  void press(int... keys) {
    for (int k : keys) Probe.key(k, false);
    for (int i = keys.length - 1; i >= 0; i--) Probe.key(keys[i], true);
    pump();
  }

  @Test
  void aChangedAcceleratorTakesEffectAtTheNextKey() {
    int drop = keep(OS.DropDownMenu_New(shell, 0));
    int open = keep(OS.PushMenuItem_New(drop, 0));
    com.zel.hvl.r7tx.OS.Widget_SetData(open, new Peer("open", 0, 0));
    Probe.focus(shell);
    OS.LabeledMenuItem_SetAccelerator(open, CONTROL | 'o');
    press(0x11, 'O');
    assertEquals(List.of("open"), events);
    OS.LabeledMenuItem_SetAccelerator(open, CONTROL | 'p');
    press(0x11, 'O');
    press(0x11, 'P');
    assertEquals(List.of("open", "open"), events);
    OS.LabeledMenuItem_SetAccelerator(open, 0);
    press(0x11, 'P');
    assertEquals(List.of("open", "open"), events);
  }

  @Test
  void aPopupMenuIsChosenWithThePointer() {
    int popup = keep(OS.PopupMenu_New(shell));
    int first = keep(OS.PushMenuItem_New(popup, 0));
    int second = keep(OS.PushMenuItem_New(popup, 1));
    OS.LabeledMenuItem_SetText(first, "Copy", "");
    OS.LabeledMenuItem_SetText(second, "Paste", "");
    com.zel.hvl.r7tx.OS.Widget_SetData(first, new Peer("copy", 0, 0));
    com.zel.hvl.r7tx.OS.Widget_SetData(second, new Peer("paste", 0, 0));
    MenuProbe.startChoosing(1);
    OS.PopupMenu_Show(popup, 30, 40);
    assertTrue(MenuProbe.finishChoosing());
    pump();
    assertEquals(List.of("paste"), events);
    // A tap outside dismisses it and chooses nothing.
    MenuProbe.startChoosing(-1);
    OS.PopupMenu_Show(popup, 30, 40);
    assertTrue(MenuProbe.finishChoosing());
    pump();
    assertEquals(List.of("paste"), events);
  }

  @Test
  void operationsOnAnItemMissingFromItsMenuReportTheirErrors() {
    int menu = keep(OS.DropDownMenu_New(shell, 0));
    int item = keep(OS.PushMenuItem_New(menu, 0));
    int stateItem = keep(OS.StateMenuItem_New(menu, 1, 0));
    // An item index past the end appends.
    assertEquals(2, MenuProbe.count(menu));
    assertNull(MenuProbe.item(menu, 2));
    MenuProbe.emptyMenu(menu);
    OS.AbstractMenuItem_SetEnabled(item, false);
    OS.StateMenuItem_SetSelection(stateItem, true);
    OS.LabeledMenuItem_SetText(item, "x", "");
    // The system text for the menu error follows the message.
    assertEquals(List.of("AbstractMenuItem_SetEnabled|-3|Unable to find the item::A menu item was not found.\r\n",
        "StateMenuItem_SetSelection|-3|Menu item doesn't exist",
        "LabeledMenuItem_SetText|-3|Unable to find the item::A menu item was not found.\r\n"), recorder.calls);
    recorder.calls.clear();
    com.zel.hvl.r7tx.OS.Widget_Dispose(item);
    com.zel.hvl.r7tx.OS.Widget_Dispose(stateItem);
    widgets.remove(Integer.valueOf(item));
    widgets.remove(Integer.valueOf(stateItem));
    assertEquals(List.of("Widget_Dispose|-3|Unable to find menu item", "Widget_Dispose|-3|Unable to find menu item"),
        recorder.calls);
    // Their command ids are free again all the same.
    assertEquals(108, MenuProbe.commandId(keep(OS.PushMenuItem_New(menu, 0))));
    recorder.calls.clear();
  }

  @Test
  void aMenuBarOutlivingItsShellIsDisposedSafely() {
    int other = com.zel.hvl.r7tx.OS.Shell_New(display, 0x20);
    int bar = OS.MenuBar_New(other);
    OS.Shell_SetMenuBar(other, bar);
    int item = OS.PushMenuItem_New(bar, 0);
    OS.LabeledMenuItem_SetAccelerator(item, CONTROL | 'q');
    com.zel.hvl.r7tx.OS.Widget_Dispose(other);
    pump();
    com.zel.hvl.r7tx.OS.Widget_Dispose(item);
    com.zel.hvl.r7tx.OS.Widget_Dispose(bar);
    // The item's command id is free again.
    assertEquals(108, MenuProbe.commandId(keep(OS.PushMenuItem_New(keep(OS.DropDownMenu_New(shell, 0)), 0))));
  }
}

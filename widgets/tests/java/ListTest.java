package com.zel.hvl.test;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.zel.hvl.eswt.OS;
import com.zel.hvl.r7tx.CallbackPeer;
import java.util.List;
import org.junit.jupiter.api.Test;

/** Lists over the system's list box class. */
class ListTest extends FormFixture {
  static final int LB_GETCOUNT = 0x18B;
  static final int LB_GETTOPINDEX = 0x18E;
  static final int LB_GETHORIZONTALEXTENT = 0x193;
  static final int LB_GETITEMHEIGHT = 0x1A1;

  ListTest() {
    super("form", CallbackPeer.LIST_SELECTION);
  }

  int list(int style) {
    int list = place(OS.List_New(form, style), "list", 10, 10, 120, 80);
    for (int i = 0; i < 10; i++) OS.List_Add(list, "item " + i, -1);
    return list;
  }

  @Test
  void itemsAddRemoveAndReplaceWithTheirErrors() {
    int list = list(0);
    assertEquals(10, Probe.send(list, LB_GETCOUNT, 0, 0));
    OS.List_Add(list, "first", 0);
    OS.List_Add(list, "bad", 99);
    OS.List_Remove(list, 42);
    OS.List_Remove(list, -1);
    assertEquals(List.of("List_Add|-3|Index is out of valid range for list",
        "List_Remove|-3|Invalid index of item to remove from list",
        "List_Remove|-3|Invalid index of item to remove from list"), errors());
    assertEquals(11, Probe.send(list, LB_GETCOUNT, 0, 0));
    // Replacing keeps the selection of the item.
    OS.List_Select(list, 3);
    OS.List_SetItem(list, 3, "three");
    assertTrue(OS.List_IsSelected(list, 3));
    assertEquals(3, OS.List_GetSelectionIndex(list));
    OS.List_Remove(list, 0);
    assertEquals(10, Probe.send(list, LB_GETCOUNT, 0, 0));
    OS.List_RemoveAll(list);
    assertEquals(0, Probe.send(list, LB_GETCOUNT, 0, 0));
    assertEquals(-1, OS.List_GetSelectionIndex(list));
    assertEquals(0, OS.List_GetSelectionCount(list));
    assertArrayEquals(new int[0], OS.List_GetSelectionIndices(list));
  }

  @Test
  void singleAndMultipleSelection() {
    int single = list(0);
    OS.List_Select(single, 2);
    OS.List_Select(single, 5);
    OS.List_Select(single, 10);  // past the end: nothing
    OS.List_Select(single, -1);
    assertEquals(5, OS.List_GetSelectionIndex(single));
    assertEquals(1, OS.List_GetSelectionCount(single));
    assertArrayEquals(new int[] {5}, OS.List_GetSelectionIndices(single));
    OS.List_Deselect(single, 2);  // not the selection: kept
    assertEquals(5, OS.List_GetSelectionIndex(single));
    OS.List_Deselect(single, 5);
    assertEquals(-1, OS.List_GetSelectionIndex(single));
    // Two indices on a single list select nothing; one selects it.
    OS.List_SelectIndices(single, new int[] {1, 4}, 2);
    assertEquals(-1, OS.List_GetSelectionIndex(single));
    OS.List_SelectIndices(single, new int[] {4, 1}, 1);
    assertEquals(4, OS.List_GetSelectionIndex(single));

    int multi = place(OS.List_New(form, 0x800000), "multi", 10, 100, 120, 80);
    for (int i = 0; i < 5; i++) OS.List_Add(multi, "m" + i, -1);
    assertEquals(0x8, Probe.windowLong(multi, GWL_STYLE) & 0x8);
    OS.List_SelectIndices(multi, new int[] {3, 1, 4}, 2);
    assertArrayEquals(new int[] {1, 3}, OS.List_GetSelectionIndices(multi));
    assertEquals(1, OS.List_GetSelectionIndex(multi));
    assertEquals(2, OS.List_GetSelectionCount(multi));
    OS.List_SelectIndices(multi, new int[] {0}, 5);  // a count past the array reads only the array
    OS.List_Deselect(multi, 3);
    assertArrayEquals(new int[] {0, 1}, OS.List_GetSelectionIndices(multi));
  }

  @Test
  void switchingModesKeepsItemsTopIndexAndSelection() {
    int list = list(0x20000);
    int before = Probe.window(list);
    OS.List_Select(list, 3);
    OS.List_SetTopItemIndex(list, 2);
    OS.List_SetMultipleMode(list, true);
    pump();
    assertNotEquals(before, Probe.window(list));
    assertEquals(0x8, Probe.windowLong(list, GWL_STYLE) & 0x8);
    assertEquals(10, Probe.send(list, LB_GETCOUNT, 0, 0));
    assertEquals(2, Probe.send(list, LB_GETTOPINDEX, 0, 0));
    assertArrayEquals(new int[] {3}, OS.List_GetSelectionIndices(list));
    OS.List_Select(list, 7);
    OS.List_SetMultipleMode(list, false);
    pump();
    assertEquals(0, Probe.windowLong(list, GWL_STYLE) & 0x8);
    assertEquals(3, OS.List_GetSelectionIndex(list));  // the first selected item
    OS.List_SetMultipleMode(list, false);  // already single: nothing happens
    assertEquals(10, Probe.send(list, LB_GETCOUNT, 0, 0));
  }

  @Test
  void topIndexIsClampedIntoTheItems() {
    int list = list(0);
    int[][] cases = {{-5, 0}, {50, 9}, {4, 4}};
    for (int[] c : cases) {
      OS.List_SetTopItemIndex(list, c[0]);
      assertEquals(c[1], Probe.send(list, LB_GETTOPINDEX, 0, 0), "top " + c[0]);
    }
    // Removing above the top moves the top up with its item.
    OS.List_Remove(list, 1);
    assertEquals(3, Probe.send(list, LB_GETTOPINDEX, 0, 0));
  }

  @Test
  void theHorizontalExtentFollowsTheWidestItem() {
    int list = place(OS.List_New(form, 0x10000), "wide", 10, 10, 60, 80);
    assertEquals(0, Probe.send(list, LB_GETHORIZONTALEXTENT, 0, 0));
    OS.List_Add(list, "short", -1);
    int small = Probe.send(list, LB_GETHORIZONTALEXTENT, 0, 0);
    assertTrue(small > 3);
    OS.List_Add(list, "a much longer item than the first", -1);
    int large = Probe.send(list, LB_GETHORIZONTALEXTENT, 0, 0);
    assertTrue(large > small);
    OS.List_Remove(list, 1);
    assertEquals(small, Probe.send(list, LB_GETHORIZONTALEXTENT, 0, 0));
    OS.List_RemoveAll(list);
    assertEquals(0, Probe.send(list, LB_GETHORIZONTALEXTENT, 0, 0));
    // Filled again, and rebuilt in the other selection mode: the extent is the item's again.
    OS.List_Add(list, "short", -1);
    assertEquals(small, Probe.send(list, LB_GETHORIZONTALEXTENT, 0, 0));
    OS.List_SetMultipleMode(list, true);
    assertEquals(small, Probe.send(list, LB_GETHORIZONTALEXTENT, 0, 0));
  }

  @Test
  void tapsReportSelectionAndDoubleTaps() {
    int list = list(0);
    take();
    int row = Probe.send(list, LB_GETITEMHEIGHT, 0, 0);
    tap(20, 10 + row + row / 2);
    assertEquals(List.of("list selection 1 1"), take());
    tap(20, 10 + row + row / 2);
    assertTrue(take().contains("list selection 1 2"));
    assertEquals(1, OS.List_GetSelectionIndex(list));
  }

  @Test
  void minimumSizeFromTheLongestItemAndRows() {
    int list = place(OS.List_New(form, 0x20000), "m", 10, 10, 60, 80);
    int row = Probe.send(list, LB_GETITEMHEIGHT, 0, 0);
    int[] empty = OS.List_GetMinimumSize(list, 4);
    assertEquals(4 * row, empty[1]);
    OS.List_Add(list, "x", -1);
    OS.List_Add(list, "the longest item", -1);
    OS.List_Add(list, "middle one", -1);
    int[] filled = OS.List_GetMinimumSize(list, 2);
    assertEquals(2 * row, filled[1]);
    assertTrue(filled[0] > empty[0], filled[0] + " " + empty[0]);
    assertFalse(filled[0] < 13);
  }
}

// Shells: the top-level and dialog windows of the toolkit, with their menu bar and the
// accelerators of their menu items.
#pragma once

#include "controls/kinds.h"

struct Menu;

// Accelerator entry flags: 1 virtual key (always), 4 Shift, 8 Control, 0x10 Alt.
struct AcceleratorEntry {
  BYTE flags;
  WORD key;
  WORD commandId;
};

struct Shell {
  Scrollable scrollable;
  Menu* menuBar;
  AcceleratorEntry* accelerators;
  int32_t acceleratorCount;
  int32_t acceleratorCapacity;
  HACCEL acceleratorTable;
  BYTE shiftDown;
};

// The display's lists of shells. Java makes a shell modal and back; enabled shells are those
// created (or enabled by Java) that a modal shell may disable.
HVL_EXPORT void Display_UpdateModalShellVisibility(Display* display, Shell* shell, BOOL modal);
BOOL hvlAddEnabledShell(Display* display, Shell* shell, ErrorState* error);
void hvlRemoveEnabledShell(Display* display, Shell* shell);

// Menus and their items: menu bars (a command bar in their shell), drop-down and popup menus,
// and the items whose command ids are slots of the display's table.
#pragma once

#include "shells/shells.h"

// A menu: a menu bar (a command bar in its shell), a drop-down or a popup menu.
struct Menu {
  WidgetHead head;
  Control* parent;        // the control or shell the menu belongs to
  MenuItem* cascadeItem;  // the cascade item whose submenu this is, or none
  HMENU menu;
  HWND commandBar;  // menu bars only
};

typedef void (*MenuItemOperation)(MenuItem* item);

struct MenuItem {
  WidgetHead head;  // style: the Java style bits (0x10 radio, 0x20 state item)
  Menu* menu;
  int32_t commandId;
  Menu* submenu;
  MenuItemOperation draw;
  MenuItemOperation measure;
  MenuItemOperation select;
};

// Command ids of menu items start here: the item in slot i of the display's table has i + 108.
#define HVL_FIRST_COMMAND_ID 108

// The height of the shell's menu bar, 0 without one.
jint hvlMenuBarHeight(Shell* shell);

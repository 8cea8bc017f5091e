#pragma once
// CMenu: a menu as a list of command items and separators, such as a window's system menu. The
// host's part is the base class of the host's menu_items.h, which holds the items: under Qt the
// list itself (framework/qt/: the sheet draws it as a popup when it is opened); on Windows the
// system's menu handle (framework/win32/: the window's own system menu, attached by the sheet).

#include <string_view>

#include "framework/core/messages.h"
#include "framework/core/types.h"
#include "menu_items.h"

class CMenu : public framework::host::MenuItems {
 public:
  // Appends an item at the end; "&" marks the mnemonic. FALSE when the host has no menu to add to.
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, std::u16string_view text = {});
  // The number of items; -1 when the host has no menu.
  int GetMenuItemCount() const;
  // The command number of the item at `position`; 0 for a separator, -1 (as UINT) out of range.
  UINT GetMenuItemID(int position) const;
};

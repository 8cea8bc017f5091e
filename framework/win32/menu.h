#pragma once
// CMenu: a system menu handle (HMENU), such as a window's system menu.

#include <string_view>

#include "framework/core/messages.h"
#include "framework/core/types.h"

struct HMENU__;
using HMENU = HMENU__*;

class CMenu {
 public:
  void Attach(HMENU menu) { menu_ = menu; }
  HMENU GetSafeHmenu() const { return menu_; }

  // Appends an item at the end; "&" marks the mnemonic.
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, std::u16string_view text = {});
  int GetMenuItemCount() const;
  // The command number of the item at `position`; 0 for a separator, -1 (as UINT) out of range.
  UINT GetMenuItemID(int position) const;

 private:
  HMENU menu_ = nullptr;
};

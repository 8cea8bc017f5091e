#pragma once
// CMenu: a window's menu as a list of items (command items and separators). The sheet's system
// menu is one; it is drawn as a popup when opened.

#include <string>
#include <string_view>
#include <vector>

#include "framework/core/messages.h"
#include "framework/core/types.h"

class CMenu {
 public:
  struct Item {
    UINT flags;  // MF_STRING or MF_SEPARATOR, with MF_GRAYED / MF_DISABLED
    UINT id;     // the command number; 0 for a separator
    std::u16string text;
  };

  // Appends an item at the end; "&" marks the mnemonic. Always succeeds.
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, std::u16string_view text = {});
  int GetMenuItemCount() const { return static_cast<int>(items_.size()); }
  // The command number of the item at `position`; 0 for a separator, -1 (as UINT) out of range.
  UINT GetMenuItemID(int position) const;
  const std::vector<Item>& Items() const { return items_; }
  void RemoveAll() { items_.clear(); }

 private:
  std::vector<Item> items_;
};

/*
 * Keeps a menu's items in order; a separator is stored with id 0 and no text, whatever was passed,
 * and a position outside the list answers -1 as UINT.
 */
#include "framework/ui/menu.h"

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, std::u16string_view text) {
  bool separator = (flags & MF_SEPARATOR) != 0;
  items_.push_back(Item{flags, separator ? 0u : static_cast<UINT>(id),
                        separator ? std::u16string() : std::u16string(text)});
  return TRUE;
}

int CMenu::GetMenuItemCount() const {
  return static_cast<int>(items_.size());
}

UINT CMenu::GetMenuItemID(int position) const {
  if (position < 0 || position >= GetMenuItemCount()) return static_cast<UINT>(-1);
  return items_[static_cast<std::size_t>(position)].id;
}

/*
 * Hands each call to the system's menu function; without an attached handle, each answers its
 * failure value, FALSE or -1.
 */
#include "framework/ui/menu.h"

#include <string>

// Last: the system's macros must not reach the declarations above.
#include "framework/win32/system.h"

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, std::u16string_view text) {
  if (menu_ == nullptr) return FALSE;
  const std::wstring copy = framework::win32::Wide(text);
  // A separator takes no text; the copy lives until the call returns.
  return AppendMenuW(menu_, flags, id, (flags & MF_SEPARATOR) != 0 ? nullptr : copy.c_str());
}

int CMenu::GetMenuItemCount() const {
  return menu_ != nullptr ? ::GetMenuItemCount(menu_) : -1;
}

UINT CMenu::GetMenuItemID(int position) const {
  return menu_ != nullptr ? ::GetMenuItemID(menu_, position) : static_cast<UINT>(-1);
}

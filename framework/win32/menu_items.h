#pragma once
// The Windows part of CMenu (framework/ui/menu.h): the system's menu handle.

struct HMENU__;
using HMENU = HMENU__*;

namespace framework::host {

class MenuItems {
 public:
  void Attach(HMENU menu) { menu_ = menu; }
  HMENU GetSafeHmenu() const { return menu_; }

 protected:
  HMENU menu_ = nullptr;
};

}  // namespace framework::host

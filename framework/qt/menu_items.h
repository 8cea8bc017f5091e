#pragma once
// The Qt part of CMenu (framework/ui/menu.h): the items themselves.

#include <string>
#include <vector>

#include "framework/core/types.h"

namespace framework::host {

class MenuItems {
 public:
  struct Item {
    UINT flags;  // MF_STRING or MF_SEPARATOR, with MF_GRAYED / MF_DISABLED
    UINT id;     // the command number; 0 for a separator
    std::u16string text;
  };

  const std::vector<Item>& Items() const { return items_; }
  void RemoveAll() { items_.clear(); }

 protected:
  std::vector<Item> items_;
};

}  // namespace framework::host

#pragma once
// The Qt part of CPropertyPage (framework/ui/property_page.h): the sheet makes the page's widget
// inside its page area the first time the page is about to be shown (controls, then OnInitDialog
// with DoDataExchange).

#include "framework/ui/dialog.h"

class QWidget;

namespace framework::host {

class SheetWindow;

class PageWindow : public CDialog {
 protected:
  using CDialog::CDialog;

 private:
  friend class SheetWindow;
  // Makes the page's window inside `area`; false when the template is missing.
  bool CreatePageWindow(QWidget* area);
  bool HasPageWindow() const { return GetWidget() != nullptr; }
};

}  // namespace framework::host

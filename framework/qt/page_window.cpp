/*
 * Makes a property page's widget inside the sheet's page area, hidden and at the template's size,
 * with its controls, then runs OnInitDialog; without a template nothing is made.
 */
#include "framework/qt/page_window.h"

#include <QWidget>

#include "framework/qt/accessible_widgets.h"

namespace framework::host {

bool PageWindow::CreatePageWindow(QWidget* area) {
  if (!HasTemplate()) return false;
  auto* widget = new framework::qt::PageWidget(area);
  widget->setAutoFillBackground(false);
  CreateControls(widget);
  widget->resize(GetTemplatePixelSize());
  ShowWindow(SW_HIDE);
  widget->hide();
  OnInitDialog();
  return true;
}

}  // namespace framework::host

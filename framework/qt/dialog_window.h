#pragma once
// The Qt part of CDialog (framework/ui/dialog.h): the dialog template, loaded when the dialog is
// made, the controls made from its items inside the dialog's widget, and the modal widget while
// DoModal runs. Buttons report clicks to the dialog as WM_COMMAND; Escape and closing the window
// come as IDCANCEL.

#include <QPointer>
#include <QSize>
#include <memory>
#include <vector>

#include "framework/core/dialog_template.h"
#include "framework/qt/control_windows.h"
#include "framework/qt/dialog_units.h"
#include "framework/qt/qt_wnd.h"

class QDialog;
class QWidget;
class CDialog;

namespace framework::host {

class DialogWindow : public CQtWnd {
 public:
  // The template (loaded at construction); empty when the resource is missing.
  const DialogTemplate& GetTemplate() const { return template_; }
  bool HasTemplate() const { return hasTemplate_; }
  // The dialog font's base units and the template's size in pixels.
  framework::qt::DialogBaseUnits GetBaseUnits() const;
  QSize GetTemplatePixelSize() const;

 protected:
  explicit DialogWindow(UINT templateId);
  ~DialogWindow() override;

  // The dialog's command handler (CDialog::OnCommand).
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam) = 0;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // Makes the controls of the template inside `widget` (this dialog's widget from now on).
  void CreateControls(QWidget* widget);
  // Deletes the window and the controls that no member holds.
  void DestroyControls();
  // Makes `control` the template control `id` (CDialog::BindControl).
  bool BindTemplateControl(int id, CWnd& control);

  QPointer<QDialog> modal_;  // while DoModal runs

 private:
  struct Slot {
    DialogControl item;
    CControlWnd* control;                  // the window for this item
    std::unique_ptr<CControlWnd> ownCopy;  // set while no member has taken the item
  };
  void RestoreTabOrder();

  DialogTemplate template_;
  bool hasTemplate_ = false;
  std::vector<Slot> slots_;
};

}  // namespace framework::host

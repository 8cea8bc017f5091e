#pragma once
// CDialog: a dialog built from a dialog template, run modally with DoModal. Its controls are made
// from the template items when its window is made; DDX_Control in DoDataExchange binds a member
// control object to one of them (the member then is that control: GetDlgItem returns it).
//
// Order when the window is made: controls from the template, then OnInitDialog, whose default
// runs DoDataExchange (UpdateData(FALSE)). Buttons report clicks to the dialog as WM_COMMAND;
// IDOK and IDCANCEL end the modal run through OnOK and OnCancel, as do Enter (the default push
// button) and Escape or closing the window (IDCANCEL).

#include <QPointer>
#include <QSize>
#include <memory>
#include <vector>

#include "framework/core/dialog_template.h"
#include "framework/qt/controls.h"
#include "framework/qt/dialog_units.h"
#include "framework/qt/qt_wnd.h"

class QDialog;
class QWidget;
class CDialog;

class CDataExchange {
 public:
  CDataExchange(CDialog* dialog, BOOL saveAndValidate)
      : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
  BOOL m_bSaveAndValidate;
  CDialog* m_pDlgWnd;
};

// Binds `control` to the dialog's template control `id`; nothing when it is bound already.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);

class CDialog : public CQtWnd {
 public:
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDialog() override;

  // Shows the dialog modally, owned by the parent given at construction or else by the main
  // window; returns the result given to EndDialog, or -1 when the template is missing.
  virtual INT_PTR DoModal();
  void EndDialog(int result);

  virtual BOOL OnInitDialog();
  BOOL UpdateData(BOOL saveAndValidate = TRUE);

  UINT GetTemplateId() const { return templateId_; }
  // The template (loaded at construction); empty when the resource is missing.
  const DialogTemplate& GetTemplate() const { return template_; }
  bool HasTemplate() const { return hasTemplate_; }
  // The dialog font's base units and the template's size in pixels.
  framework::qt::DialogBaseUnits GetBaseUnits() const;
  QSize GetTemplatePixelSize() const;

  // Used by DDX_Control: makes `control` the template control `id`.
  bool BindControl(int id, CWnd& control);

 protected:
  virtual void DoDataExchange(CDataExchange* pDX);
  virtual void OnOK();
  virtual void OnCancel();
  // WM_COMMAND: `wParam` holds the control id (low word) and the notification (high word).
  // The default handles IDOK and IDCANCEL; answer TRUE when handled.
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // Makes the controls of the template inside `widget` (this dialog's widget from now on).
  void CreateControls(QWidget* widget);
  // Deletes the window and the controls that no member holds.
  void DestroyControls();

 private:
  struct Slot {
    DialogControl item;
    CControlWnd* control;                  // the window for this item
    std::unique_ptr<CControlWnd> ownCopy;  // set while no member has taken the item
  };
  void RestoreTabOrder();

  UINT templateId_;
  CWnd* parentWnd_;
  DialogTemplate template_;
  bool hasTemplate_ = false;
  std::vector<Slot> slots_;
  QPointer<QDialog> modal_;
};

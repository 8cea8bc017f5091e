#pragma once
// CDialog: a dialog built from its dialog template and run modally with DoModal. When its window
// is made, every control of the template gets a window object, a child of the dialog with the
// control's id (GetDlgItem finds it); DDX_Control in DoDataExchange makes a member control object
// the one for its id. Then OnInitDialog runs, whose default runs DoDataExchange
// (UpdateData(FALSE)). IDOK and IDCANCEL (the default push button or Enter, Escape, closing the
// window) end the modal run through OnOK and OnCancel.
//
// The host's part is the base class of the host's dialog_window.h (framework/qt/: the template
// laid out by Qt; framework/win32/: the system's dialog made from the DIALOG resource), which
// also defines DoModal, EndDialog and BindControl; the rest is framework/ui/dialog.cpp.

#include "dialog_window.h"
#include "framework/ui/controls.h"

class CDialog;

class CDataExchange {
 public:
  CDataExchange(CDialog* dialog, BOOL saveAndValidate)
      : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
  BOOL m_bSaveAndValidate;
  CDialog* m_pDlgWnd;
};

// Binds `control` to the dialog's control `id`; nothing when it is bound already.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);

class CDialog : public framework::host::DialogWindow {
 public:
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDialog() override;

  // Shows the dialog modally, owned by the parent given at construction or else by the main
  // window; returns the result given to EndDialog, or -1 when the dialog cannot be made (its
  // template is missing).
  virtual INT_PTR DoModal();
  void EndDialog(int result);

  virtual BOOL OnInitDialog();
  BOOL UpdateData(BOOL saveAndValidate = TRUE);

  UINT GetTemplateId() const { return templateId_; }

  // Used by DDX_Control: makes `control` the object of the dialog's control `id`.
  bool BindControl(int id, CWnd& control);

 protected:
  virtual void DoDataExchange(CDataExchange* pDX);
  virtual void OnOK();
  virtual void OnCancel();
  // WM_COMMAND: `wParam` holds the control id (low word) and the notification (high word).
  // The default handles clicks of IDOK and IDCANCEL; answer TRUE when handled.
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  UINT templateId_;
  CWnd* parentWnd_;
};

#pragma once
// CDialog: a dialog made by the system from its DIALOG resource and run modally with DoModal
// (DialogBoxParamW). When the system has made the window, every control in it gets a window
// object, child of the dialog with the control's id (GetDlgItem finds it); DDX_Control in
// DoDataExchange makes a member control object the one for its id. Then OnInitDialog runs, whose
// default runs DoDataExchange. IDOK and IDCANCEL (the default button, Enter, Escape, the close
// box) end the modal run through OnOK and OnCancel.

#include <memory>
#include <vector>

#include "framework/win32/controls.h"
#include "framework/win32/win32_wnd.h"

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

namespace framework::win32 {
struct DialogProcedures;
}

class CDialog : public CWin32Wnd {
 public:
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDialog() override;

  // Shows the dialog modally, owned by the parent given at construction or else by the main
  // window; returns the result given to EndDialog, or -1 when the dialog cannot be made.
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
  // The default handles IDOK and IDCANCEL; answer TRUE when handled.
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);

  // Takes `hwnd`, made by the system from the template, and gives each of its controls an object.
  void AttachDialog(HWND hwnd);
  // The system window is gone: the objects let their windows go.
  void DetachDialog();

 private:
  friend struct framework::win32::DialogProcedures;
  struct Slot {
    int id;
    HWND hwnd;
    CControlWnd* control;                  // the object for this control
    std::unique_ptr<CControlWnd> ownCopy;  // set while no member has taken the control
  };

  UINT templateId_;
  CWnd* parentWnd_;
  std::vector<Slot> slots_;
};

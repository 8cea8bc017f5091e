/*
 * Gives CDialog its defaults. Data exchange runs through a CDataExchange that names the dialog and
 * the direction, and initialisation loads the controls. OK saves before ending with IDOK.
 */
#include "framework/ui/dialog.h"

#include "framework/core/messages.h"

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
  // A null exchange, or one without a dialog, binds nothing.
  if (pDX != nullptr && pDX->m_pDlgWnd != nullptr) pDX->m_pDlgWnd->BindControl(nIDC, rControl);
}

CDialog::CDialog(UINT templateId, CWnd* parent)
    : DialogWindow(templateId), templateId_(templateId), parentWnd_(parent) {}

CDialog::~CDialog() = default;

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
  CDataExchange exchange(this, saveAndValidate);
  DoDataExchange(&exchange);
  return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnOK() {
  UpdateData(TRUE);
  EndDialog(IDOK);
}

void CDialog::OnCancel() {
  EndDialog(IDCANCEL);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM) {
  // Notifications other than clicks are left unhandled.
  if (HIWORD(wParam) != BN_CLICKED) return FALSE;
  switch (LOWORD(wParam)) {
    case IDOK:
      OnOK();
      return TRUE;
    case IDCANCEL:
      OnCancel();
      return TRUE;
    default:
      return FALSE;
  }
}

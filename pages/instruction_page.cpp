/*
 * Fills the opening page's two instruction texts from labels on each activation, fits their
 * height, hides the sheet's Help button and offers only Next.
 */
#include "pages/instruction_page.h"

#include "framework/core/messages.h"
#include "framework/ui/text_fit.h"
#include "labels/labels.h"
#include "pages/page_ids.h"

CInstructionPage::CInstructionPage() : CPropertyPage(IDD_INSTRUCTION_PAGE) {
  // The header band shows the title alone: no subtitle text is given.
  m_strHeaderTitle = GetLabel(u"[INSTRUCTION_TITLE]");
  m_psp.dwFlags |= PSP_USEHEADERTITLE | PSP_USEHEADERSUBTITLE;
}

BOOL CInstructionPage::OnSetActive() {
  CWnd* sheet = GetParent();
  sheet->GetDlgItem(IDHELP)->ShowWindow(SW_HIDE);
  GetDlgItem(IDC_INSTRUCTION1)->SetWindowText(GetLabel(u"[INSTRUCTION1]"));
  GetDlgItem(IDC_INSTRUCTION2)->SetWindowText(GetLabel(u"[INSTRUCTION2]"));
  FitTextHeight(GetDlgItem(IDC_INSTRUCTION1));
  FitTextHeight(GetDlgItem(IDC_INSTRUCTION2));
  // Posted rather than sent, so the sheet applies the button state after this activation has
  // returned.
  sheet->PostMessage(PSM_SETWIZBUTTONS, 0, PSWIZB_NEXT);
  return CPropertyPage::OnSetActive();
}

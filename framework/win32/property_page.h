#pragma once
// CPropertyPage: one page of a property sheet, made by the system from its DIALOG resource the
// first time the sheet shows it (controls, then OnInitDialog with DoDataExchange). The system's
// notifications become the handlers: PSN_SETACTIVE asks OnSetActive (a page that answers FALSE is
// skipped in the direction of travel), PSN_KILLACTIVE OnKillActive, PSN_WIZNEXT / PSN_WIZBACK
// OnWizardNext / OnWizardBack, PSN_WIZFINISH OnWizardFinish and PSN_QUERYCANCEL OnQueryCancel.
//
// Header: with PSP_USEHEADERTITLE in m_psp.dwFlags the sheet's header band shows
// m_strHeaderTitle, with PSP_USEHEADERSUBTITLE m_strHeaderSubTitle below it.

#include <atomic>
#include <string>

#include "framework/core/messages.h"
#include "framework/win32/dialog.h"

class CPropertySheet;

struct PROPSHEETPAGE {
  DWORD dwFlags = PSP_DEFAULT;
};

class CPropertyPage : public CDialog {
 public:
  // `captionId` names a string resource for the page's tab caption (0: none; wizards show none).
  // The page gets PSP_HASHELP when the application handles ID_HELP.
  explicit CPropertyPage(UINT templateId, UINT captionId = 0);
  ~CPropertyPage() override;

  virtual BOOL OnSetActive();
  virtual BOOL OnKillActive();
  // 0 goes to the neighbouring page, -1 stays, any other value is the template id to go to.
  virtual LRESULT OnWizardNext();
  virtual LRESULT OnWizardBack();
  virtual BOOL OnWizardFinish();
  virtual BOOL OnQueryCancel();

  // While the page is the active page and busy, nothing closes the sheet: not Cancel, Finish,
  // Escape, Alt+F4, the close box nor the system menu. A close of the window (close box, Alt+F4,
  // the menu's Close, WM_CLOSE) that comes meanwhile is held: the page hears of it
  // (OnCloseWhileBusy) and the sheet closes as Cancel does once the page is no longer busy.
  // Callable from any thread.
  void SetBusy(bool busy);
  bool IsBusy() const { return busy_.load(); }
  // A close of the window came while the page is busy (UI thread, at each such close). The page
  // may end its work early; the sheet closes when it is no longer busy. The default does nothing.
  virtual void OnCloseWhileBusy() {}

  CPropertySheet* GetSheet() const;

  PROPSHEETPAGE m_psp;
  std::u16string m_strCaption;
  std::u16string m_strHeaderTitle;
  std::u16string m_strHeaderSubTitle;

 protected:
  // Inside a sheet OK and Cancel belong to the sheet.
  void OnOK() override {}
  void OnCancel() override {}

 private:
  friend struct framework::win32::DialogProcedures;
  friend class CPropertySheet;

  std::atomic<bool> busy_{false};
};

#pragma once
// CPropertyPage: one page of a property sheet, built from its dialog template. The sheet makes
// the page's window the first time the page is about to be shown (controls, then OnInitDialog
// with DoDataExchange), then asks OnSetActive each time: a page that answers FALSE is not shown
// and the sheet goes on in the direction of travel.
//
// Header: with PSP_USEHEADERTITLE in m_psp.dwFlags the sheet's header band shows
// m_strHeaderTitle, with PSP_USEHEADERSUBTITLE m_strHeaderSubTitle below it (an empty subtitle
// shows nothing). The page holds its own copies of both texts.
//
// The host's part is the base class of the host's page_window.h; the rest is
// framework/ui/property_page.cpp.

#include <atomic>
#include <string>

#include "framework/core/messages.h"
#include "page_window.h"

class CPropertySheet;

struct PROPSHEETPAGE {
  DWORD dwFlags = PSP_DEFAULT;
};

class CPropertyPage : public framework::host::PageWindow {
 public:
  // `captionId` names a string resource for the page's tab caption (0: none; wizards show none).
  // The page gets PSP_HASHELP when the application handles ID_HELP.
  explicit CPropertyPage(UINT templateId, UINT captionId = 0);
  ~CPropertyPage() override;

  // Called before the page is shown; the default answers TRUE.
  virtual BOOL OnSetActive();
  // Called before the page is left; FALSE keeps the page. The default answers TRUE.
  virtual BOOL OnKillActive();
  // Next / Back pressed: 0 goes to the neighbouring page, -1 stays, any other value is the
  // template id of the page to go to.
  virtual LRESULT OnWizardNext();
  virtual LRESULT OnWizardBack();
  // Finish pressed: TRUE lets the sheet close.
  virtual BOOL OnWizardFinish();
  // Cancel pressed: TRUE lets the sheet close.
  virtual BOOL OnQueryCancel();

  // While the page is the active page and busy, nothing closes the sheet: not Cancel, Finish,
  // Escape, Alt+F4, the window's close button nor the system menu. For a run on a worker thread
  // that still addresses the page's windows. A close of the window (close button, Alt+F4, the
  // menu's Close, WM_CLOSE) that comes meanwhile is held: the page hears of it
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
  std::atomic<bool> busy_{false};
};

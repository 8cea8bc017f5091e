/*
 * Runs a property sheet or wizard modally over pages it does not own, making each page's window
 * the first time activation reaches it. Button clicks, PSM_ messages and system commands all
 * arrive through WindowProc and go through the active page's handlers, any of which can refuse. A
 * close asked for while the active page is busy is held in closeHeld_ and carried out by a posted
 * kCloseIfHeld once the page is no longer busy. DoModal builds the window before OnInitDialog
 * activates the start page.
 */
#include "framework/qt/property_sheet.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <algorithm>

#include "framework/core/messages.h"
#include "framework/core/styles.h"
#include "framework/core/win_app.h"
#include "framework/qt/dialog_units.h"
#include "framework/qt/qt_services.h"
#include "framework/qt/sheet_parts.h"
#include "framework/qt/win_app_ex.h"
#include "platform/locale.h"

using framework::qt::DialogBaseUnits;
using framework::qt::DialogFont;
using framework::qt::DluToPixelsX;
using framework::qt::DluToPixelsY;
using framework::qt::ToQString;

using framework::qt::sheet::Texts;

namespace {

// Posted to the sheet when a page is no longer busy: a held close is carried out.
constexpr UINT kCloseIfHeld = WM_APP + 0x2A2;

}  // namespace

CPropertySheet::CPropertySheet(std::u16string_view caption, CWnd* parent, UINT selectPage)
    : caption_(caption), parentWnd_(parent) {
  m_psh.dwFlags = PSH_DEFAULT;
  m_psh.nStartPage = selectPage;
  // The system menu starts with a single Close item; choosing it sends WM_SYSCOMMAND with
  // SC_CLOSE, which WindowProc turns into Close.
  systemMenu_.AppendMenu(MF_STRING, SC_CLOSE, Texts().close);
}

CPropertySheet::~CPropertySheet() {
  // The pages, members of the derived sheet, are gone by now: only the window parts remain.
  buttons_.clear();
  AttachWidget(nullptr);
}

void CPropertySheet::AddPage(CPropertyPage* page) {
  if (!page) return;
  pages_.push_back(page);
  // The sheet keeps only the pointer; a null page is ignored.
  page->SetParent(this);
}

CPropertyPage* CPropertySheet::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? pages_[static_cast<std::size_t>(index)] : nullptr;
}

CPropertyPage* CPropertySheet::GetActivePage() const {
  return GetPage(active_);
}

void CPropertySheet::SetWizardButtons(DWORD flags) {
  // Posted, so the buttons change only when WindowProc reaches PSM_SETWIZBUTTONS and calls
  // ApplyWizardButtons.
  PostMessage(PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(flags));
}

CMenu* CPropertySheet::GetSystemMenu(BOOL revert) {
  // Reverting rebuilds the one-item menu, dropping any items added since, and answers null.
  if (revert) {
    systemMenu_.RemoveAll();
    systemMenu_.AppendMenu(MF_STRING, SC_CLOSE, Texts().close);
    return nullptr;
  }
  return &systemMenu_;
}

bool CPropertySheet::IsBusy() const {
  CPropertyPage* page = GetActivePage();
  return page && page->IsBusy();
}

void CPropertySheet::OnPageNoLongerBusy() {
  // The posted message checks again, so a page that is busy once more on its arrival keeps the
  // close held.
  if (closeHeld_.load()) PostMessage(kCloseIfHeld);
}

QWidget* CPropertySheet::GetHeaderWidget() const {
  return header_.data();
}
QWidget* CPropertySheet::GetOpenSystemMenu() const {
  return openMenu_.data();
}

CButton* CPropertySheet::Button(int id) const {
  return dynamic_cast<CButton*>(GetDlgItem(id));
}

int CPropertySheet::IndexOfTemplate(UINT templateId) const {
  for (int i = 0; i < GetPageCount(); ++i) {
    if (pages_[static_cast<std::size_t>(i)]->GetTemplateId() == templateId) return i;
  }
  // -1 when no page has that template; GoNext then leaves the current page.
  return -1;
}

INT_PTR CPropertySheet::DoModal() {
  BuildWindow();
  OnInitDialog();
  ShowMenuItemLinks();
  int result = dialog_->exec();
  // Any other ending code counts as IDCANCEL.
  if (result != ID_WIZFINISH && result != IDOK) result = IDCANCEL;
  DestroyWindowParts();
  return result;
}

BOOL CPropertySheet::OnInitDialog() {
  // With an out-of-range start page no page is activated.
  ActivateFrom(static_cast<int>(m_psh.nStartPage), +1);
  return TRUE;
}

bool CPropertySheet::ActivateFrom(int index, int direction) {
  // Pages whose window cannot be made or that refuse OnSetActive are skipped: from page 1 going
  // forward, a refusing page 1 hands on to page 2; running off either end answers false and
  // active_ stays.
  for (int i = index; i >= 0 && i < GetPageCount(); i += direction) {
    CPropertyPage* page = pages_[static_cast<std::size_t>(i)];
    if (!page->HasPageWindow() && !page->CreatePageWindow(pageArea_)) continue;
    if (!page->OnSetActive()) continue;
    CPropertyPage* previous = GetActivePage();
    active_ = i;
    // The old page is hidden only once the new one has accepted, so a refusal leaves it showing.
    if (previous && previous != page) previous->ShowWindow(SW_HIDE);
    page->ShowWindow(SW_SHOW);
    if (CButton* help = Button(IDHELP))
      help->EnableWindow((page->m_psp.dwFlags & PSP_HASHELP) != 0);
    UpdateHeader();
    return true;
  }
  return false;
}

void CPropertySheet::ApplyWizardButtons(LPARAM flags) {
  CButton* back = Button(ID_WIZBACK);
  CButton* next = Button(ID_WIZNEXT);
  CButton* finish = Button(ID_WIZFINISH);
  // A sheet lacking any of the three buttons ignores the flags.
  if (!back || !next || !finish) return;
  back->EnableWindow((flags & PSWIZB_BACK) != 0);
  // Finish takes Next's place for either finish flag: PSWIZB_BACK | PSWIZB_DISABLEDFINISH gives
  // Back enabled, Next hidden and Finish shown but disabled.
  const bool showFinish = (flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
  if (showFinish) {
    next->ShowWindow(SW_HIDE);
    finish->ShowWindow(SW_SHOW);
    finish->EnableWindow((flags & PSWIZB_FINISH) != 0);
  } else {
    finish->ShowWindow(SW_HIDE);
    next->ShowWindow(SW_SHOW);
    next->EnableWindow((flags & PSWIZB_NEXT) != 0);
  }
  // Enter presses the button in Next's place.
  if (auto* nextButton = qobject_cast<QPushButton*>(next->GetWidget()))
    nextButton->setDefault(!showFinish);
  if (auto* finishButton = qobject_cast<QPushButton*>(finish->GetWidget()))
    finishButton->setDefault(showFinish);
}

BOOL CPropertySheet::PressButton(WPARAM button) {
  switch (button) {
    case PSBTN_BACK:
      GoNext(-1);
      return TRUE;
    case PSBTN_NEXT:
      GoNext(+1);
      return TRUE;
    case PSBTN_FINISH:
      Finish();
      return TRUE;
    case PSBTN_CANCEL:
      Cancel();
      return TRUE;
    case PSBTN_HELP:
      OnHelpButton();
      return TRUE;
    // An unknown button is not handled.
    default:
      return FALSE;
  }
}

void CPropertySheet::GoNext(int direction) {
  CPropertyPage* current = GetActivePage();
  if (!current) return;
  // The page answers -1 to stay, 0 for the neighbouring page in that direction, or a page's
  // template id to jump to it.
  LRESULT target = direction > 0 ? current->OnWizardNext() : current->OnWizardBack();
  if (target == -1) return;
  // OnKillActive runs only when a move is asked for; false keeps the current page.
  if (!current->OnKillActive()) return;
  // Back from page 0 gives -1, as does an unknown template id, and nothing moves.
  int start = target == 0 ? active_ + direction : IndexOfTemplate(static_cast<UINT>(target));
  if (start < 0) return;
  // When no page in that direction accepts, the current page stays.
  ActivateFrom(start, direction);
}

void CPropertySheet::Finish() {
  // Ignored while the active page is busy, and when that page's OnWizardFinish refuses.
  if (IsBusy()) return;
  if (CPropertyPage* current = GetActivePage(); current && !current->OnWizardFinish()) return;
  EndModal(ID_WIZFINISH);
}

void CPropertySheet::Cancel() {
  if (IsBusy()) return;
  // Ignored while busy, and when the active page's OnQueryCancel refuses.
  if (CPropertyPage* current = GetActivePage(); current && !current->OnQueryCancel()) return;
  EndModal(IDCANCEL);
}

void CPropertySheet::Close() {
  CPropertyPage* page = GetActivePage();
  // With no active page, or one not busy, the close is a plain Cancel.
  if (page == nullptr || !page->IsBusy()) {
    Cancel();
    return;
  }
  closeHeld_.store(true);
  page->OnCloseWhileBusy();
  // The page may have ended its busy state before the close was held.
  if (!IsBusy()) PostMessage(kCloseIfHeld);
}

void CPropertySheet::OnEscape() {
  CButton* cancel = Button(IDCANCEL);
  // Escape cancels only through a Cancel button that is enabled and visible.
  if (cancel && cancel->IsWindowEnabled() && cancel->IsWindowVisible()) Cancel();
}

void CPropertySheet::OnHelpButton() {
  CButton* help = Button(IDHELP);
  if (!help || !help->IsWindowEnabled()) return;
  // Help goes to the application as the ID_HELP command, and only while the Help button is
  // enabled.
  if (CWinApp* app = AfxGetApp()) app->OnCmdMsg(ID_HELP);
}

void CPropertySheet::EndModal(int result) {
  if (openMenu_) openMenu_->close();
  if (dialog_) dialog_->done(result);
}

void CPropertySheet::OpenSystemMenu(const QPoint* globalPos) {
  if (!dialog_) return;
  if (openMenu_) openMenu_->close();
  // Only one system menu is open at a time; WA_DeleteOnClose deletes each one when it closes.
  auto* menu = new QMenu(dialog_);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setFont(dialog_->font());
  for (const CMenu::Item& item : systemMenu_.Items()) {
    if (item.flags & MF_SEPARATOR) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(ToQString(item.text));
    // Grayed and disabled items both show as disabled actions.
    action->setEnabled((item.flags & (MF_GRAYED | MF_DISABLED)) == 0);
    const UINT id = item.id;
    QObject::connect(action, &QAction::triggered, menu,
                     [this, id] { SendMessage(WM_SYSCOMMAND, id); });
  }
  openMenu_ = menu;
  // Without a position the menu opens at the sheet's top-left corner.
  menu->popup(globalPos ? *globalPos : dialog_->mapToGlobal(QPoint(0, 0)));
}

void CPropertySheet::OnSysCommand(UINT nID, LPARAM) {
  // The low four bits of a system command are masked off before comparing.
  if ((nID & 0xFFF0) == SC_CLOSE) Close();
}

LRESULT CPropertySheet::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case PSM_SETWIZBUTTONS:
      ApplyWizardButtons(lParam);
      return 0;
    case PSM_PRESSBUTTON:
      return PressButton(wParam);
    case WM_SYSCOMMAND:
      OnSysCommand(static_cast<UINT>(wParam), lParam);
      return 0;
    case WM_CLOSE:
      // Closing the window is handled as SC_CLOSE, held while busy like the menu's Close.
      OnSysCommand(SC_CLOSE, 0);
      return 0;
    case kCloseIfHeld:
      // The flag is cleared before Cancel, so a cancel the page refuses is not retried.
      if (closeHeld_.load() && !IsBusy()) {
        closeHeld_.store(false);
        Cancel();
      }
      return 0;
    case WM_COMMAND:
      // Only button clicks are mapped to sheet buttons; other notifications and ids go on to
      // CQtWnd.
      if (HIWORD(wParam) != BN_CLICKED) break;
      switch (LOWORD(wParam)) {
        case ID_WIZBACK:
          return PressButton(PSBTN_BACK);
        case ID_WIZNEXT:
          return PressButton(PSBTN_NEXT);
        case ID_WIZFINISH:
          return PressButton(PSBTN_FINISH);
        case IDCANCEL:
          return PressButton(PSBTN_CANCEL);
        case IDHELP:
          return PressButton(PSBTN_HELP);
        default:
          break;
      }
      break;
    default:
      break;
  }
  return CQtWnd::WindowProc(message, wParam, lParam);
}

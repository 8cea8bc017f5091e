/*
 * Hosts a CPropertySheet in a Qt dialog that the framework builds itself. RunModal builds the
 * window, activates the start page, runs the dialog and tears the window down again. Pages talk to
 * the sheet by messages that WindowProc routes: PSM_SETWIZBUTTONS to ApplyWizardButtons, and
 * PSM_PRESSBUTTON and button clicks to PressButton, which then calls GoNext, Finish, Cancel or the
 * help path. System commands from the menu, the links and the close button all go through
 * WM_SYSCOMMAND to the sheet's OnSysCommand. active_, defaultId_ and focusPending_ are shared so
 * that a page change places the focus once, after the buttons have settled.
 */
#include "framework/qt/sheet_window.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <algorithm>

#include "framework/core/messages.h"
#include "framework/core/styles.h"
#include "framework/core/win_app.h"
#include "framework/qt/dialog_units.h"
#include "framework/qt/qt_services.h"
#include "framework/ui/property_sheet.h"
#include "framework/ui/win_app_ex.h"

using framework::qt::DialogBaseUnits;
using framework::qt::DialogFont;
using framework::qt::DluToPixelsX;
using framework::qt::DluToPixelsY;
using framework::qt::ToQString;
using framework::qt::sheet::HeaderBand;
using framework::qt::sheet::SheetTexts;
using framework::qt::sheet::SheetWidget;
using framework::qt::sheet::Texts;
using framework::qt::sheet::WithoutBackground;

namespace framework::host {

namespace {

// Posted by a page change, after what the activation posts: places the focus.
constexpr UINT kPlaceFocusAfterPageChange = WM_APP + 0x2A3;

}  // namespace

SheetWindow::SheetWindow() {
  // The menu starts with Close alone; SystemMenu(TRUE) rebuilds this same state.
  systemMenu_.AppendMenu(MF_STRING, SC_CLOSE, Texts().close);
}

SheetWindow::~SheetWindow() {
  // The pages, members of the derived sheet, are gone by now: only the window parts remain.
  buttons_.clear();
  AttachWidget(nullptr);
}

CPropertySheet& SheetWindow::Sheet() {
  // Valid because every SheetWindow is the base of a CPropertySheet; its constructor is protected.
  return static_cast<CPropertySheet&>(*this);
}

const CPropertySheet& SheetWindow::Sheet() const {
  return static_cast<const CPropertySheet&>(*this);
}

CMenu* SheetWindow::SystemMenu(BOOL revert) {
  if (revert) {
    // A revert brings back the single Close item and returns nullptr.
    systemMenu_.RemoveAll();
    systemMenu_.AppendMenu(MF_STRING, SC_CLOSE, Texts().close);
    return nullptr;
  }
  return &systemMenu_;
}

void SheetWindow::SystemCommand(UINT nID, LPARAM) {
  // The low four bits are masked off, so any SC_CLOSE variant closes as Cancel does; every other
  // command does nothing.
  if ((nID & 0xFFF0) == SC_CLOSE) Cancel();
}

void SheetWindow::OnWindowClose() {
  // The title-bar close takes the same WM_SYSCOMMAND path as the menu's Close, so the sheet's
  // OnSysCommand sees both.
  SendMessage(WM_SYSCOMMAND, SC_CLOSE);
}

CButton* SheetWindow::Button(int id) const {
  // nullptr when no control has this id or it is not a CButton.
  return dynamic_cast<CButton*>(GetDlgItem(id));
}

int SheetWindow::IndexOfTemplate(UINT templateId) const {
  const CPropertySheet& sheet = Sheet();
  for (int i = 0; i < sheet.GetPageCount(); ++i) {
    // The first page with the template wins; -1 tells GoNext not to move.
    if (sheet.GetPage(i)->GetTemplateId() == templateId) return i;
  }
  return -1;
}

INT_PTR SheetWindow::RunModal() {
  // The window must exist before activation, because a page makes its window inside pageArea_.
  // Only the menu items present once OnInitDialog has run become links.
  BuildWindow();
  ActivateFrom(static_cast<int>(Sheet().m_psh.nStartPage), +1);
  Sheet().OnInitDialog();
  ShowMenuItemLinks();
  int result = dialog_->exec();
  // Example: done(ID_WIZFINISH) is returned as it is; any code other than ID_WIZFINISH or IDOK
  // becomes IDCANCEL.
  if (result != ID_WIZFINISH && result != IDOK) result = IDCANCEL;
  DestroyWindowParts();
  return result;
}

bool SheetWindow::ActivateFrom(int index, int direction) {
  CPropertySheet& sheet = Sheet();
  // Example: index 2, direction -1. If page 2 fails to make its window or refuses OnSetActive,
  // pages 1 and then 0 are tried. If none accepts, the loop leaves the range and returns false.
  for (int i = index; i >= 0 && i < sheet.GetPageCount(); i += direction) {
    CPropertyPage* page = sheet.GetPage(i);
    if (!page->HasPageWindow() && !page->CreatePageWindow(pageArea_)) continue;
    if (!page->OnSetActive()) continue;
    CPropertyPage* previous = sheet.GetActivePage();
    active_ = i;
    // The old page is hidden only once the new one has accepted, so a refusal leaves it showing.
    if (previous && previous != page) previous->ShowWindow(SW_HIDE);
    page->ShowWindow(SW_SHOW);
    if (CButton* help = Button(IDHELP))
      help->EnableWindow((page->m_psp.dwFlags & PSP_HASHELP) != 0);
    UpdateHeader();
    // The focus moves once, after the buttons that the activation has posted are in place: a
    // move now would go through buttons about to be disabled.
    focusPending_ = true;
    PostMessage(kPlaceFocusAfterPageChange);
    return true;
  }
  return false;
}

void SheetWindow::ApplyWizardButtons(LPARAM flags) {
  CButton* back = Button(ID_WIZBACK);
  CButton* next = Button(ID_WIZNEXT);
  CButton* finish = Button(ID_WIZFINISH);
  if (!back || !next || !finish) return;
  back->EnableWindow((flags & PSWIZB_BACK) != 0);
  // Finish takes Next's slot: with PSWIZB_BACK|PSWIZB_FINISH, Back is enabled, Next is hidden and
  // Finish is shown enabled. PSWIZB_DISABLEDFINISH shows Finish greyed.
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
  defaultId_ = showFinish ? ID_WIZFINISH : ID_WIZNEXT;
  if (auto* nextButton = qobject_cast<QPushButton*>(next->GetWidget()))
    nextButton->setDefault(!showFinish);
  if (auto* finishButton = qobject_cast<QPushButton*>(finish->GetWidget()))
    finishButton->setDefault(showFinish);
  // During a page change the posted message places the focus. Otherwise the focus moves only if
  // its widget no longer takes it, for example a Next button just disabled.
  if (!focusPending_) PlaceFocus(false);
}

BOOL SheetWindow::PressButton(WPARAM button) {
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
    default:
      return FALSE;
  }
}

void SheetWindow::GoNext(int direction) {
  CPropertyPage* current = Sheet().GetActivePage();
  if (!current) return;
  // A result of -1 keeps the page, 0 means the neighbour in that direction, and any other value is
  // a template id to jump to.
  LRESULT target = direction > 0 ? current->OnWizardNext() : current->OnWizardBack();
  if (target == -1) return;
  if (!current->OnKillActive()) return;
  // Example: active_ 3, direction +1 and a target of 0 give start 4.
  int start = target == 0 ? active_ + direction : IndexOfTemplate(static_cast<UINT>(target));
  if (start < 0) return;
  // When no page in that direction accepts, the current page stays.
  ActivateFrom(start, direction);
}

void SheetWindow::Finish() {
  const CPropertySheet& sheet = Sheet();
  CPropertyPage* current = sheet.GetActivePage();
  // A busy sheet or a page's veto keeps the sheet open; with no active page Finish goes ahead.
  if (sheet.IsBusy() || (current != nullptr && !current->OnWizardFinish())) return;
  EndModal(ID_WIZFINISH);
}

void SheetWindow::Cancel() {
  const CPropertySheet& sheet = Sheet();
  CPropertyPage* current = sheet.GetActivePage();
  if (sheet.IsBusy() || (current != nullptr && !current->OnQueryCancel())) return;
  EndModal(IDCANCEL);
}

void SheetWindow::OnEscape() {
  CButton* cancel = Button(IDCANCEL);
  // Escape cancels only when the Cancel button could be pressed by hand.
  if (cancel && cancel->IsWindowEnabled() && cancel->IsWindowVisible()) Cancel();
}

void SheetWindow::OnHelpButton() {
  CButton* help = Button(IDHELP);
  // F1 and the button both come here; the button's enabled state follows the active page's
  // PSP_HASHELP, so F1 is ignored on a page without help.
  if (!help || !help->IsWindowEnabled()) return;
  if (CWinApp* app = AfxGetApp()) app->OnCmdMsg(ID_HELP);
}

void SheetWindow::EndModal(int result) {
  // The popup is closed first so that it does not outlive the modal loop.
  if (openMenu_) openMenu_->close();
  if (dialog_) dialog_->done(result);
}

void SheetWindow::OpenSystemMenu(const QPoint* globalPos) {
  if (!dialog_) return;
  // Closing deletes the old menu, as WA_DeleteOnClose is set, and openMenu_ then clears itself.
  if (openMenu_) openMenu_->close();
  auto* menu = new QMenu(dialog_);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setFont(dialog_->font());
  for (const CMenu::Item& item : systemMenu_.Items()) {
    if (item.flags & MF_SEPARATOR) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(ToQString(item.text));
    action->setEnabled((item.flags & (MF_GRAYED | MF_DISABLED)) == 0);
    const UINT id = item.id;
    // Each action sends its item's id, captured by value, as WM_SYSCOMMAND, like the links below.
    QObject::connect(action, &QAction::triggered, menu,
                     [this, id] { SendMessage(WM_SYSCOMMAND, id); });
  }
  openMenu_ = menu;
  // popup does not block; without a position the menu opens at the dialog's top-left corner.
  menu->popup(globalPos ? *globalPos : dialog_->mapToGlobal(QPoint(0, 0)));
}

LRESULT SheetWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case PSM_SETWIZBUTTONS:
      ApplyWizardButtons(lParam);
      return 0;
    case PSM_PRESSBUTTON:
      return PressButton(wParam);
    case kPlaceFocusAfterPageChange:
      // The flag keeps a stale posted message from moving the focus twice.
      if (focusPending_) {
        focusPending_ = false;
        PlaceFocus(true);
      }
      return 0;
    case WM_SYSCOMMAND:
      Sheet().OnSysCommand(static_cast<UINT>(wParam), lParam);
      // The focus is restored if the command left it on a widget that no longer takes it.
      PlaceFocus(false);
      return 0;
    case WM_CLOSE:
      Sheet().OnSysCommand(SC_CLOSE, 0);
      return 0;
    case WM_COMMAND:
      // Only clicks of the five sheet buttons are turned into PressButton; every other message
      // goes to CQtWnd.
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

void SheetWindow::BuildWindow() {
  // A repeated call starts from nothing, without the parts of an earlier run.
  DestroyWindowParts();
  const QFont font = DialogFont(u"MS Shell Dlg", 8);
  const DialogBaseUnits units = framework::qt::BaseUnitsOf(font);
  const int marginX = DluToPixelsX(7, units);
  const int marginY = DluToPixelsY(7, units);
  const int buttonWidth = DluToPixelsX(50, units);
  const int buttonHeight = DluToPixelsY(14, units);
  const int gap = DluToPixelsX(7, units);

  // The page area holds the largest page.
  QSize pageSize(0, 0);
  const CPropertySheet& sheet = Sheet();
  const PROPSHEETHEADER& psh = sheet.m_psh;
  bool anyHelp = (psh.dwFlags & PSH_HASHELP) != 0;
  for (CPropertyPage* page : sheet.pages_) {
    pageSize = pageSize.expandedTo(page->GetTemplatePixelSize());
    anyHelp = anyHelp || (page->m_psp.dwFlags & PSP_HASHELP) != 0;
  }

  const bool wizard97 = (psh.dwFlags & PSH_WIZARD97) != 0;
  headerPicture_ = (wizard97 && (psh.dwFlags & PSH_HEADER) && psh.idbmHeader != 0)
                       ? WithoutBackground(LoadBitmapResource(psh.idbmHeader))
                       : QPixmap();
  QFont bold = font;
  bold.setBold(true);
  // The text needs a bold title line, a normal subtitle line and half a margin between them. The
  // header is the taller of text and picture, plus 4 dialog units above and below.
  const int textHeight = QFontMetrics(bold).height() + QFontMetrics(font).height() + marginY / 2;
  const int headerHeight =
      wizard97 ? std::max(headerPicture_.isNull() ? 0 : headerPicture_.height(), textHeight) +
                     2 * DluToPixelsY(4, units)
               : 0;

  // Four slots, Help, Cancel, Next/Finish and Back, but only two gaps: Back touches Next. Example:
  // buttons 75 wide, gap and margins 11 give 344, which wins over a 300-wide page plus margins
  // (322).
  const int buttonsWidth = 4 * buttonWidth + 2 * gap + 2 * marginX;
  const int width = std::max(pageSize.width() + 2 * marginX, buttonsWidth);
  // The 2 below the header and below the page leave room for the two-pixel sunken lines.
  const int pageTop = headerHeight + (wizard97 ? 2 : 0) + marginY;
  const int lineTop = pageTop + pageSize.height() + marginY;
  const int buttonTop = lineTop + 2 + marginY;
  const int height = buttonTop + buttonHeight + marginY;

  auto* dialog = new SheetWidget(*this, framework::qt::WidgetOf(sheet.parentWnd_));
  // CustomizeWindowHint drops the default title-bar buttons, leaving only the title, system menu
  // and close button.
  dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  dialog->setModal(true);
  dialog->setFont(font);
  dialog->setFixedSize(width, height);
  dialog_ = dialog;
  AttachWidget(dialog);
  Sheet().GetDesktopProgress().Attach(this);

  if (wizard97) {
    auto* header = new HeaderBand(*this, dialog, headerPicture_, DluToPixelsX(4, units));
    header->setGeometry(0, 0, width, headerHeight);
    header_ = header;
    dialog->AddLine(QRect(0, headerHeight, width, 2));
  }
  auto* area = new framework::qt::PageArea(dialog);
  area->setGeometry(marginX, pageTop, pageSize.width(), pageSize.height());
  pageArea_ = area;
  dialog->AddLine(QRect(0, lineTop, width, 2));

  // Buttons from the right: Help (when any page has help), Cancel, Next / Finish, Back.
  int right = width - marginX;
  // right is captured by reference, so each button is placed at the current slot.
  auto place = [&](int id, const char16_t* text, const char16_t* name) {
    DialogControl item;
    item.id = id;
    item.windowClass = u"Button";
    item.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
    item.text = text;
    auto button = std::make_unique<CButton>();
    button->SetParent(this);
    button->CreateFromTemplate(
        item, dialog, QRect(right - buttonWidth, buttonTop, buttonWidth, buttonHeight), font);
    button->GetWidget()->setAccessibleName(ToQString(name));
    buttons_.push_back(std::move(button));
  };
  const SheetTexts& texts = Texts();
  if (anyHelp) {
    place(IDHELP, texts.help, texts.helpName);
    right -= buttonWidth + gap;
  }
  place(IDCANCEL, texts.cancel, texts.cancelName);
  right -= buttonWidth + gap;
  place(ID_WIZNEXT, texts.next, texts.nextName);
  // Next and Finish share one rectangle; ApplyWizardButtons shows one of them.
  place(ID_WIZFINISH, texts.finish, texts.finishName);
  right -= buttonWidth;
  place(ID_WIZBACK, texts.back, texts.backName);
  if (!anyHelp) {
    // No slot for Help: a hidden button answers for control 9 all the same.
    right = width - marginX;
    place(IDHELP, texts.help, texts.helpName);
    Button(IDHELP)->ShowWindow(SW_HIDE);
  }
  // The initial state shows Back and Next enabled, with Next as the default button.
  ApplyWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);

  SetWindowText(sheet.caption_);
}

void SheetWindow::DestroyWindowParts() {
  Sheet().GetDesktopProgress().Detach();
  buttons_.clear();
  active_ = -1;
  // Buttons go before the dialog, and active_ is reset so that no page counts as active.
  AttachWidget(nullptr);  // deletes the dialog with the pages' widgets inside
}

void SheetWindow::UpdateHeader() {
  auto* header = dynamic_cast<HeaderBand*>(header_.data());
  CPropertyPage* page = Sheet().GetActivePage();
  // Without a header band, as outside wizard97, neither the header texts nor the page's name is
  // set.
  if (!header || !page) return;
  const DWORD flags = page->m_psp.dwFlags;
  const QString title =
      (flags & PSP_USEHEADERTITLE) ? ToQString(page->m_strHeaderTitle) : QString();
  header->SetTexts(
      title, (flags & PSP_USEHEADERSUBTITLE) ? ToQString(page->m_strHeaderSubTitle) : QString());
  // A screen reader names the page, when the focus enters it, by its title.
  if (QWidget* pageWidget = page->GetWidget()) pageWidget->setAccessibleName(title);
}

void SheetWindow::ShowMenuItemLinks() {
  QWidget* cancel = framework::qt::WidgetOf(Button(IDCANCEL));
  if (!dialog_ || cancel == nullptr) return;
  const QRect row = cancel->geometry();
  int left = row.height() / 2;
  QWidget* lastLink = nullptr;
  for (const CMenu::Item& item : systemMenu_.Items()) {
    // Close is skipped because the window's close button and Cancel already offer it.
    if ((item.flags & MF_SEPARATOR) != 0 || item.id == SC_CLOSE) continue;
    // "&About ...\tKey" reads "About ..." as a link.
    QString text = ToQString(item.text).section(u'\t', 0, 0);
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    auto* link = new framework::qt::LinkButton(text, dialog_);
    link->resize(link->sizeHint());
    // Links start half a button height from the left edge, are spaced by the same amount and are
    // centred on the button row.
    link->move(left, row.center().y() - link->height() / 2);
    link->show();
    left += link->width() + row.height() / 2;
    if (lastLink != nullptr) QWidget::setTabOrder(lastLink, link);
    lastLink = link;
    const UINT id = item.id;
    QObject::connect(link, &QAbstractButton::clicked, link,
                     [this, id] { SendMessage(WM_SYSCOMMAND, id); });
  }
  OrderTabs(lastLink);
}

void SheetWindow::OrderTabs(QWidget* lastLink) {
  // Tab goes as the eye does: the page's controls, the links at the left of the button row, then
  // the buttons from left to right. A screen reader reads the row in the same order.
  QWidget* previous = lastLink;
  for (int id : {ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH, IDCANCEL, IDHELP}) {
    QWidget* button = framework::qt::WidgetOf(Button(id));
    if (button == nullptr) continue;
    if (previous != nullptr) QWidget::setTabOrder(previous, button);
    // Raising the buttons keeps them above any overlapping link.
    button->raise();
    previous = button;
  }
}

void SheetWindow::PlaceFocus(bool pageChanged) {
  if (!dialog_) return;
  auto takesFocus = [this](QWidget* widget) {
    return widget != nullptr && widget->window() == dialog_ && widget->isEnabled() &&
           widget->isVisibleTo(dialog_) && (widget->focusPolicy() & Qt::TabFocus) != 0 &&
           qobject_cast<framework::qt::LinkButton*>(widget) == nullptr;
  };
  // Outside a page change, a focus widget that still qualifies keeps the focus.
  if (!pageChanged && takesFocus(dialog_->focusWidget())) return;
  QWidget* target = nullptr;
  CPropertyPage* page = Sheet().GetActivePage();
  if (QWidget* pageWidget = page != nullptr ? page->GetWidget() : nullptr) {
    // The walk follows the window's whole focus chain from the page around to the page again. Only
    // the page's descendants count, and the first one that qualifies wins.
    for (QWidget* widget = pageWidget->nextInFocusChain();
         widget != pageWidget && target == nullptr; widget = widget->nextInFocusChain()) {
      if (pageWidget->isAncestorOf(widget) && takesFocus(widget)) target = widget;
    }
  }
  QWidget* defaultButton = framework::qt::WidgetOf(Button(defaultId_));
  if (target == nullptr && takesFocus(defaultButton)) target = defaultButton;
  // Nothing to act on: the page itself, read with its title, where Return and Escape press only
  // enabled buttons; without a page the window.
  QWidget* pageWidget = page != nullptr ? page->GetWidget() : nullptr;
  if (target == nullptr) target = pageWidget != nullptr ? pageWidget : dialog_.data();
  // The description is set before the focus arrives, so it is read with it.
  if (pageChanged) DescribePage(target);
  target->setFocus(Qt::OtherFocusReason);
}

void SheetWindow::DescribePage(QWidget* focusTarget) {
  // The widget described earlier loses its text, so that it is not read again later.
  if (described_) described_->setAccessibleDescription(QString());
  described_ = focusTarget;
  CPropertyPage* page = Sheet().GetActivePage();
  QWidget* pageWidget = page != nullptr ? page->GetWidget() : nullptr;
  if (focusTarget == nullptr || pageWidget == nullptr) return;
  // The title, then the page's texts from the top down, as the eye reads them.
  QStringList lines;
  // The page's own name is its title.
  if (auto* header = dynamic_cast<HeaderBand*>(header_.data());
      header && !header->Title().isEmpty() && focusTarget != pageWidget)
    lines << header->Title();
  QList<QLabel*> labels = pageWidget->findChildren<QLabel*>();
  // Example: labels at (10,40), (200,10) and (10,10) are read as (10,10), (200,10), (10,40);
  // stable_sort keeps equal positions in findChildren order.
  std::stable_sort(labels.begin(), labels.end(), [](const QLabel* a, const QLabel* b) {
    return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
  });
  for (const QLabel* label : labels) {
    // Hidden and blank labels are left out; the rest are joined one per line.
    if (label->isVisibleTo(pageWidget) && !label->text().trimmed().isEmpty())
      lines << label->text();
  }
  focusTarget->setAccessibleDescription(lines.join(u'\n'));
}

}  // namespace framework::host

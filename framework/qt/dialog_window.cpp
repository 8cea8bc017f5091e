#include "framework/qt/dialog_window.h"

#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QWidget>

#include "framework/core/messages.h"
#include "framework/core/styles.h"
#include "framework/core/thread.h"
#include "framework/qt/qt_services.h"
#include "framework/ui/dialog.h"

using framework::host::DialogWindow;
using framework::qt::DialogBaseUnits;
using framework::qt::DialogFont;
using framework::qt::DluRectToPixels;

namespace {

// The modal dialog's widget: ending requests go to the dialog's window procedure.
class ModalDialogWidget : public QDialog {
 public:
  ModalDialogWidget(CWnd* dialog, QWidget* owner) : QDialog(owner), dialog_(dialog) {}

  void reject() override { dialog_->SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED)); }

 protected:
  // A text is as tall as its template says, or as its lines need in the host's font where that
  // is more (a line of the font may be a pixel taller than the units it was laid out in): it
  // grows when the dialog is shown, once its font's metrics on the screen are known.
  void showEvent(QShowEvent* event) override {
    for (QLabel* label : findChildren<QLabel*>()) {
      if (label->text().isEmpty()) continue;
      const int needed =
          label->wordWrap() ? label->heightForWidth(label->width()) : label->fontMetrics().height();
      if (label->height() < needed) label->resize(label->width(), needed);
    }
    QDialog::showEvent(event);
  }

  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    dialog_->SendMessage(WM_SYSCOMMAND, SC_CLOSE);
  }

 private:
  CWnd* dialog_;
};

}  // namespace

DialogWindow::DialogWindow(UINT templateId) {
  hasTemplate_ = LoadDialogTemplate(templateId, template_);
}

DialogWindow::~DialogWindow() {
  DestroyControls();
}

DialogBaseUnits DialogWindow::GetBaseUnits() const {
  return framework::qt::BaseUnitsOf(DialogFont(template_.faceName, template_.pointSize));
}

QSize DialogWindow::GetTemplatePixelSize() const {
  return DluRectToPixels(0, 0, template_.cx, template_.cy, GetBaseUnits()).size();
}

void DialogWindow::CreateControls(QWidget* widget) {
  DestroyControls();
  QFont font = DialogFont(template_.faceName, template_.pointSize);
  DialogBaseUnits units = framework::qt::BaseUnitsOf(font);
  widget->setFont(font);
  AttachWidget(widget);
  for (const DialogControl& item : template_.controls) {
    Slot slot{item, nullptr, MakeControlFor(item)};
    slot.control = slot.ownCopy.get();
    slot.control->SetParent(this);
    slot.control->CreateFromTemplate(
        item, widget, DluRectToPixels(item.x, item.y, item.cx, item.cy, units), font);
    slots_.push_back(std::move(slot));
  }
  RestoreTabOrder();
}

void DialogWindow::DestroyControls() {
  // The controls no member holds go with their widgets. Members keep their objects (and stay
  // children of the dialog); their widgets go with the dialog's widget. Members must not be
  // touched here: in the destructor they are gone already.
  slots_.clear();
}

bool DialogWindow::BindTemplateControl(int id, CWnd& control) {
  auto* member = dynamic_cast<CControlWnd*>(&control);
  if (!member) return false;
  for (Slot& slot : slots_) {
    if (slot.item.id != id) continue;
    if (slot.control == member) return true;
    if (!slot.ownCopy) return false;  // another member holds it
    QWidget* old = slot.ownCopy->GetWidget();
    QWidget* parentWidget = old ? old->parentWidget() : GetWidget();
    if (!parentWidget) return false;
    std::u16string text = slot.ownCopy->GetWindowText();
    member->SetParent(this);
    member->CreateFromTemplate(slot.item, parentWidget, old ? old->geometry() : QRect(),
                               old ? old->font() : parentWidget->font());
    member->SetWindowText(text);
    member->ShowWindow(slot.ownCopy->HasVisibleStyle() ? SW_SHOW : SW_HIDE);
    member->EnableWindow(slot.ownCopy->IsWindowEnabled());
    if (old && member->GetWidget()) member->GetWidget()->stackUnder(old);
    slot.control = member;
    slot.ownCopy.reset();
    RestoreTabOrder();
    return true;
  }
  return false;
}

void DialogWindow::RestoreTabOrder() {
  QWidget* previous = nullptr;
  QLabel* label = nullptr;  // the last text before the control, as its name
  for (Slot& slot : slots_) {
    QWidget* widget = slot.control ? slot.control->GetWidget() : nullptr;
    if (auto* text = qobject_cast<QLabel*>(widget)) {
      if (!slot.item.text.empty()) label = text;
      continue;
    }
    // A control without a text of its own is named by the text before it, as a screen reader
    // and the text's mnemonic find it; the name follows the text when it changes.
    if (widget && label && slot.item.text.empty()) label->setBuddy(widget);
    if (!widget || (slot.item.style & WS_TABSTOP) == 0) continue;
    if (previous) QWidget::setTabOrder(previous, widget);
    previous = widget;
  }
}

INT_PTR CDialog::DoModal() {
  if (!HasTemplate()) return -1;
  CWnd* owner = parentWnd_ ? parentWnd_ : AfxGetMainWnd();
  auto* dialog = new ModalDialogWidget(this, framework::qt::WidgetOf(owner));
  dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint);
  dialog->setModal(true);
  CreateControls(dialog);
  dialog->setFixedSize(GetTemplatePixelSize());
  SetWindowText(GetTemplate().caption);
  modal_ = dialog;
  OnInitDialog();
  int result = dialog->exec();
  modal_.clear();
  DestroyControls();
  AttachWidget(nullptr);  // deletes the dialog's widget
  return result;
}

void CDialog::EndDialog(int result) {
  if (modal_) modal_->done(result);
}

LRESULT DialogWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      return OnCommand(wParam, lParam);
    case WM_SYSCOMMAND:
    case WM_CLOSE:
      if (message == WM_CLOSE || (wParam & 0xFFF0) == SC_CLOSE) {
        OnCommand(MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
      }
      break;
    default:
      break;
  }
  return CQtWnd::WindowProc(message, wParam, lParam);
}

bool CDialog::BindControl(int id, CWnd& control) {
  return BindTemplateControl(id, control);
}

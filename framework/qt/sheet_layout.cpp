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
#include "framework/qt/accessible_widgets.h"
#include "framework/qt/dialog_units.h"
#include "framework/qt/property_sheet.h"
#include "framework/qt/qt_services.h"
#include "framework/qt/sheet_parts.h"
#include "framework/qt/win_app_ex.h"
#include "platform/locale.h"

using framework::qt::DialogBaseUnits;
using framework::qt::DialogFont;
using framework::qt::DluToPixelsX;
using framework::qt::DluToPixelsY;
using framework::qt::ToQString;

// The sheet's window: its widget, the header band, the lines, the page area and the button row,
// laid out in dialog units of the dialog font.

namespace framework::qt::sheet {

const SheetTexts& Texts() {
  static const SheetTexts english{u"< &Back", u"&Next >",        u"Finish", u"Cancel",
                                  u"&Help",   u"&Close\tAlt+F4", u"Back",   u"Next",
                                  u"Finish",  u"Cancel",         u"Help"};
  static const SheetTexts japanese{u"< \u623b\u308b(&B)",     u"\u6b21\u3078(&N) >",
                                   u"\u5b8c\u4e86",           u"\u30ad\u30e3\u30f3\u30bb\u30eb",
                                   u"\u30d8\u30eb\u30d7(&H)", u"\u9589\u3058\u308b(&C)\tAlt+F4",
                                   u"\u623b\u308b",           u"\u6b21\u3078",
                                   u"\u5b8c\u4e86",           u"\u30ad\u30e3\u30f3\u30bb\u30eb",
                                   u"\u30d8\u30eb\u30d7"};
  return (platform::GetUserDefaultLangID() & 0x3FF) == 0x11 ? japanese : english;
}

}  // namespace framework::qt::sheet

using framework::qt::sheet::SheetTexts;
using framework::qt::sheet::Texts;

// The sheet's top-level widget: ending requests go to the sheet's window procedure.
class SheetWidget : public QDialog {
 public:
  explicit SheetWidget(CPropertySheet* sheet, QWidget* owner) : QDialog(owner), sheet_(sheet) {
    // Keys reach the focused control before the sheet: they are looked at on their way.
    qApp->installEventFilter(this);
  }
  ~SheetWidget() override { qApp->removeEventFilter(this); }

  void reject() override { sheet_->OnEscape(); }

  // A sunken line across the window (drawn, not a widget: a screen reader has nothing to read).
  void AddLine(const QRect& geometry) { lines_.push_back(geometry); }

 protected:
  // Alt+Space opens the system menu wherever the focus is in the sheet (a window manager that
  // takes the key for its own menu keeps it from coming here). A key that activates a control
  // (Space, Enter, Return) does so only unmodified: with Alt, Ctrl or Meta it presses nothing.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease &&
        event->type() != QEvent::ShortcutOverride) {
      return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers =
        key->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier);
    const bool activating = key->key() == Qt::Key_Space || key->key() == Qt::Key_Select ||
                            key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (!activating || modifiers == Qt::NoModifier) return false;
    if (event->type() == QEvent::ShortcutOverride) return false;
    if (event->type() == QEvent::KeyPress && widget->window() == this &&
        key->key() == Qt::Key_Space && key->modifiers() == Qt::AltModifier) {
      sheet_->OpenSystemMenu();
    }
    return true;
  }

  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
      sheet_->OnHelpButton();
      return;
    }
    QDialog::keyPressEvent(event);
  }

  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    sheet_->SendMessage(WM_SYSCOMMAND, SC_CLOSE);
  }

  void paintEvent(QPaintEvent* event) override {
    QDialog::paintEvent(event);
    QPainter painter(this);
    for (const QRect& line : lines_) {
      painter.fillRect(line.x(), line.y(), line.width(), 1, palette().color(QPalette::Dark));
      painter.fillRect(line.x(), line.y() + 1, line.width(), 1, palette().color(QPalette::Light));
    }
  }

 private:
  CPropertySheet* sheet_;
  std::vector<QRect> lines_;
};

namespace {

// The band at the top (white in a light theme): the active page's header title in bold, its
// subtitle below, the header picture at the right. A right-click opens the sheet's system menu.
// A screen reader reads the title as the heading of the page; its change tells of a new page.
class HeaderBand : public framework::qt::HeadingWidget {
 public:
  HeaderBand(CPropertySheet* sheet, QWidget* parent, QPixmap picture, int margin)
      : HeadingWidget(parent), sheet_(sheet), picture_(std::move(picture)), margin_(margin) {}

  void SetTexts(const QString& title, const QString& subtitle) {
    title_ = title;
    subtitle_ = subtitle;
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    update();
  }
  const QString& Title() const { return title_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // White and black in the classic look; in a dark theme the band stays readable.
    painter.fillRect(rect(), palette().color(QPalette::Base));
    int pictureSpace = 0;
    if (!picture_.isNull()) {
      int x = width() - margin_ - picture_.width();
      painter.drawPixmap(x, (height() - picture_.height()) / 2, picture_);
      pictureSpace = picture_.width() + 2 * margin_;
    }
    QFont bold = font();
    bold.setBold(true);
    QRect textArea(2 * margin_, margin_, width() - 2 * margin_ - pictureSpace - margin_,
                   height() - 2 * margin_);
    painter.setPen(palette().color(QPalette::Text));
    painter.setFont(bold);
    QRect titleRect =
        painter.boundingRect(textArea, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, title_);
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, title_);
    if (!subtitle_.isEmpty()) {
      painter.setFont(font());
      QRect subtitleArea = textArea.adjusted(2 * margin_, titleRect.height() + margin_ / 2, 0, 0);
      painter.drawText(subtitleArea, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, subtitle_);
    }
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::RightButton) {
      QPoint at = event->globalPosition().toPoint();
      sheet_->OpenSystemMenu(&at);
      event->accept();
      return;
    }
    QWidget::mousePressEvent(event);
  }

 private:
  CPropertySheet* sheet_;
  QPixmap picture_;
  int margin_;
  QString title_;
  QString subtitle_;
};

// The picture without its background: the pixels of the first pixel's colour that reach the
// border become transparent, as the platform's transparent loading of a bitmap does, so that the
// band's own colour shows through in any theme.
QPixmap WithoutBackground(const QPixmap& picture) {
  if (picture.isNull()) return picture;
  QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
  const QRgb background = image.pixel(0, 0);
  if (qAlpha(background) == 0) return picture;  // transparent already
  std::vector<QPoint> pending;
  for (int x = 0; x < image.width(); ++x) {
    pending.emplace_back(x, 0);
    pending.emplace_back(x, image.height() - 1);
  }
  for (int y = 0; y < image.height(); ++y) {
    pending.emplace_back(0, y);
    pending.emplace_back(image.width() - 1, y);
  }
  while (!pending.empty()) {
    const QPoint at = pending.back();
    pending.pop_back();
    if (!image.valid(at) || image.pixel(at) != background) continue;
    image.setPixel(at, qRgba(0, 0, 0, 0));
    pending.insert(pending.end(),
                   {at + QPoint(1, 0), at - QPoint(1, 0), at + QPoint(0, 1), at - QPoint(0, 1)});
  }
  return QPixmap::fromImage(image);
}

}  // namespace

void CPropertySheet::BuildWindow() {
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
  bool anyHelp = (m_psh.dwFlags & PSH_HASHELP) != 0;
  for (CPropertyPage* page : pages_) {
    pageSize = pageSize.expandedTo(page->GetTemplatePixelSize());
    anyHelp = anyHelp || (page->m_psp.dwFlags & PSP_HASHELP) != 0;
  }

  const bool wizard97 = (m_psh.dwFlags & PSH_WIZARD97) != 0;
  headerPicture_ = (wizard97 && (m_psh.dwFlags & PSH_HEADER) && m_psh.idbmHeader != 0)
                       ? WithoutBackground(LoadBitmapResource(m_psh.idbmHeader))
                       : QPixmap();
  QFont bold = font;
  bold.setBold(true);
  const int textHeight = QFontMetrics(bold).height() + QFontMetrics(font).height() + marginY / 2;
  const int headerHeight =
      wizard97 ? std::max(headerPicture_.isNull() ? 0 : headerPicture_.height(), textHeight) +
                     2 * DluToPixelsY(4, units)
               : 0;

  const int buttonsWidth = 4 * buttonWidth + 2 * gap + 2 * marginX;
  const int width = std::max(pageSize.width() + 2 * marginX, buttonsWidth);
  const int pageTop = headerHeight + (wizard97 ? 2 : 0) + marginY;
  const int lineTop = pageTop + pageSize.height() + marginY;
  const int buttonTop = lineTop + 2 + marginY;
  const int height = buttonTop + buttonHeight + marginY;

  auto* dialog = new SheetWidget(this, framework::qt::WidgetOf(parentWnd_));
  dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  dialog->setModal(true);
  dialog->setFont(font);
  dialog->setFixedSize(width, height);
  dialog_ = dialog;
  AttachWidget(dialog);

  if (wizard97) {
    auto* header = new HeaderBand(this, dialog, headerPicture_, DluToPixelsX(4, units));
    header->setGeometry(0, 0, width, headerHeight);
    header_ = header;
    dialog->AddLine(QRect(0, headerHeight, width, 2));
  }
  auto* area = new QWidget(dialog);
  area->setGeometry(marginX, pageTop, pageSize.width(), pageSize.height());
  pageArea_ = area;
  dialog->AddLine(QRect(0, lineTop, width, 2));

  // Buttons from the right: Help (when any page has help), Cancel, Next / Finish, Back.
  int right = width - marginX;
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
  place(ID_WIZFINISH, texts.finish, texts.finishName);
  right -= buttonWidth;
  place(ID_WIZBACK, texts.back, texts.backName);
  if (!anyHelp) {
    // No slot for Help: a hidden button answers for control 9 all the same.
    right = width - marginX;
    place(IDHELP, texts.help, texts.helpName);
    Button(IDHELP)->ShowWindow(SW_HIDE);
  }
  ApplyWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);

  SetWindowText(caption_);
}

void CPropertySheet::DestroyWindowParts() {
  buttons_.clear();
  active_ = -1;
  AttachWidget(nullptr);  // deletes the dialog with the pages' widgets inside
}

void CPropertySheet::UpdateHeader() {
  auto* header = dynamic_cast<HeaderBand*>(header_.data());
  CPropertyPage* page = GetActivePage();
  if (!header || !page) return;
  const DWORD flags = page->m_psp.dwFlags;
  header->SetTexts(
      (flags & PSP_USEHEADERTITLE) ? ToQString(page->m_strHeaderTitle) : QString(),
      (flags & PSP_USEHEADERSUBTITLE) ? ToQString(page->m_strHeaderSubTitle) : QString());
}

void CPropertySheet::ShowMenuItemLinks() {
  QWidget* cancel = framework::qt::WidgetOf(Button(IDCANCEL));
  if (!dialog_ || cancel == nullptr) return;
  const QRect row = cancel->geometry();
  int left = row.height() / 2;
  QWidget* lastLink = nullptr;
  for (const CMenu::Item& item : systemMenu_.Items()) {
    if ((item.flags & MF_SEPARATOR) != 0 || item.id == SC_CLOSE) continue;
    // "&About ...\tKey" reads "About ..." as a link.
    QString text = ToQString(item.text).section(u'\t', 0, 0);
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    auto* link = new framework::qt::LinkButton(text, dialog_);
    link->resize(link->sizeHint());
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

void CPropertySheet::OrderTabs(QWidget* lastLink) {
  // Tab goes as the eye does: the page's controls, the links at the left of the button row, then
  // the buttons from left to right. A screen reader reads the row in the same order.
  QWidget* previous = lastLink;
  for (int id : {ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH, IDCANCEL, IDHELP}) {
    QWidget* button = framework::qt::WidgetOf(Button(id));
    if (button == nullptr) continue;
    if (previous != nullptr) QWidget::setTabOrder(previous, button);
    button->raise();
    previous = button;
  }
}

void CPropertySheet::PlaceFocus(bool pageChanged) {
  if (!dialog_) return;
  auto takesFocus = [this](QWidget* widget) {
    return widget != nullptr && widget->window() == dialog_ && widget->isEnabled() &&
           widget->isVisibleTo(dialog_) && (widget->focusPolicy() & Qt::TabFocus) != 0 &&
           qobject_cast<framework::qt::LinkButton*>(widget) == nullptr;
  };
  if (!pageChanged && takesFocus(dialog_->focusWidget())) return;
  QWidget* target = nullptr;
  CPropertyPage* page = GetActivePage();
  if (QWidget* pageWidget = page != nullptr ? page->GetWidget() : nullptr) {
    for (QWidget* widget = pageWidget->nextInFocusChain();
         widget != pageWidget && target == nullptr; widget = widget->nextInFocusChain()) {
      if (pageWidget->isAncestorOf(widget) && takesFocus(widget)) target = widget;
    }
  }
  for (int id : {ID_WIZNEXT, ID_WIZFINISH}) {
    auto* button = qobject_cast<QPushButton*>(framework::qt::WidgetOf(Button(id)));
    if (target == nullptr && button != nullptr && button->isDefault() && takesFocus(button))
      target = button;
  }
  // Nothing to act on: the window itself, where Return and Escape press only enabled buttons.
  (target != nullptr ? target : dialog_.data())->setFocus(Qt::OtherFocusReason);
}

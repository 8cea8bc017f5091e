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
  static const SheetTexts english{u"< &Back", u"&Next >", u"Finish",
                                  u"Cancel",  u"&Help",   u"&Close\tAlt+F4"};
  static const SheetTexts japanese{u"< \u623b\u308b(&B)",     u"\u6b21\u3078(&N) >",
                                   u"\u5b8c\u4e86",           u"\u30ad\u30e3\u30f3\u30bb\u30eb",
                                   u"\u30d8\u30eb\u30d7(&H)", u"\u9589\u3058\u308b(&C)\tAlt+F4"};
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

 private:
  CPropertySheet* sheet_;
};

namespace {

// The band at the top (white in a light theme): the active page's header title in bold, its
// subtitle below, the header picture at the right. A right-click opens the sheet's system menu.
class HeaderBand : public QWidget {
 public:
  HeaderBand(CPropertySheet* sheet, QWidget* parent, QPixmap picture, int margin)
      : QWidget(parent), sheet_(sheet), picture_(std::move(picture)), margin_(margin) {}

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

QFrame* MakeLine(QWidget* parent, const QRect& geometry) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setGeometry(geometry);
  return line;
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
                       ? LoadBitmapResource(m_psh.idbmHeader)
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
    MakeLine(dialog, QRect(0, headerHeight, width, 2));
  }
  auto* area = new QWidget(dialog);
  area->setGeometry(marginX, pageTop, pageSize.width(), pageSize.height());
  pageArea_ = area;
  MakeLine(dialog, QRect(0, lineTop, width, 2));

  // Buttons from the right: Help (when any page has help), Cancel, Next / Finish, Back.
  int right = width - marginX;
  auto place = [&](int id, const char16_t* text) {
    DialogControl item;
    item.id = id;
    item.windowClass = u"Button";
    item.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
    item.text = text;
    auto button = std::make_unique<CButton>();
    button->SetParent(this);
    button->CreateFromTemplate(
        item, dialog, QRect(right - buttonWidth, buttonTop, buttonWidth, buttonHeight), font);
    buttons_.push_back(std::move(button));
  };
  const SheetTexts& texts = Texts();
  if (anyHelp) {
    place(IDHELP, texts.help);
    right -= buttonWidth + gap;
  }
  place(IDCANCEL, texts.cancel);
  right -= buttonWidth + gap;
  place(ID_WIZNEXT, texts.next);
  place(ID_WIZFINISH, texts.finish);
  right -= buttonWidth;
  place(ID_WIZBACK, texts.back);
  if (!anyHelp) {
    // No slot for Help: a hidden button answers for control 9 all the same.
    right = width - marginX;
    place(IDHELP, texts.help);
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
  for (const CMenu::Item& item : systemMenu_.Items()) {
    if ((item.flags & MF_SEPARATOR) != 0 || item.id == SC_CLOSE) continue;
    // "&About ...\tKey" reads "About ..." as a link.
    QString text = ToQString(item.text).section(u'\t', 0, 0);
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    auto* link = new QLabel(dialog_);
    link->setText(QStringLiteral("<a href=\"#\">%1</a>").arg(text.toHtmlEscaped()));
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    link->setAccessibleName(text);
    link->adjustSize();
    link->move(left, row.center().y() - link->height() / 2);
    link->show();
    left += link->width() + row.height() / 2;
    const UINT id = item.id;
    QObject::connect(link, &QLabel::linkActivated, link,
                     [this, id] { SendMessage(WM_SYSCOMMAND, id); });
  }
}

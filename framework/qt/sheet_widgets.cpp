/*
 * Implements the sheet's widgets, which only draw and pass keys, clicks and closes on to the
 * SheetEvents they were made for. SheetWidget watches the application's keys through an event
 * filter, so that activating keys are settled before the focused control sees them. It sends
 * Escape, F1 and the close button to the sheet and paints the lines given to AddLine. HeaderBand
 * paints the page's title and subtitle beside a picture that WithoutBackground has made
 * transparent. Texts picks the button words by the user's language.
 */
#include "framework/qt/sheet_widgets.h"

#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPoint>
#include <QPushButton>

#include "platform/locale.h"

namespace framework::qt::sheet {

// Both sets are built once, but the language is read on every call: the japanese set is returned
// only when the low ten bits of the language ID equal 0x11, the english set for any other value.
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

SheetWidget::SheetWidget(SheetEvents& events, QWidget* owner) : QDialog(owner), events_(events) {
  // Keys reach the focused control before the sheet: they are looked at on their way.
  qApp->installEventFilter(this);
}

SheetWidget::~SheetWidget() {
  qApp->removeEventFilter(this);
}

// QDialog calls reject on Escape; the dialog does not close here, the sheet decides and ends it
// itself.
void SheetWidget::reject() {
  events_.OnEscape();
}

// Installed on qApp, so it sees key events of every widget in the application; only Space, Select,
// Return and Enter are touched, everything else passes with false.
bool SheetWidget::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease &&
      event->type() != QEvent::ShortcutOverride) {
    return false;
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  // Shift and the keypad flag are masked away, so Shift+Space or the keypad's Enter count as
  // unmodified.
  const Qt::KeyboardModifiers modifiers =
      key->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier);
  const bool returnKey = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  const bool activating = key->key() == Qt::Key_Space || key->key() == Qt::Key_Select || returnKey;
  if (!activating) return false;
  if (modifiers == Qt::NoModifier) {
    // Return and Enter press the push button that has the focus, as Space does; elsewhere they
    // go on to the dialog, which presses the default button.
    auto* button = qobject_cast<QPushButton*>(widget);
    // The button must belong to this sheet, be enabled and be visible; returning true keeps the
    // dialog from also pressing its default button.
    if (returnKey && event->type() == QEvent::KeyPress && button != nullptr &&
        button->window() == this && button->isEnabled() && button->isVisible()) {
      button->click();
      return true;
    }
    return false;
  }
  // With Alt, Ctrl or Meta, the shortcut-override query passes on unchanged, while the press and
  // release are consumed by the final true, so no control is activated.
  if (event->type() == QEvent::ShortcutOverride) return false;
  // Only the press of exactly Alt+Space in this window opens the menu; Ctrl+Space and the release
  // are swallowed without effect.
  if (event->type() == QEvent::KeyPress && widget->window() == this &&
      key->key() == Qt::Key_Space && key->modifiers() == Qt::AltModifier) {
    events_.OpenSystemMenu(nullptr);
  }
  return true;
}

void SheetWidget::keyPressEvent(QKeyEvent* event) {
  // Only a bare F1 goes to the sheet; any other key goes to QDialog, which sends Escape to reject
  // and Return to the default button.
  if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
    events_.OnHelpKey();
    return;
  }
  QDialog::keyPressEvent(event);
}

void SheetWidget::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps the window open; the sheet decides whether it ends.
  event->ignore();
  events_.OnWindowClose();
}

void SheetWidget::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter painter(this);
  // The height of each rectangle is ignored: QRect(0, 60, 400, 2) fills row 60 dark and row 61
  // light across 400 pixels, which gives the sunken look.
  for (const QRect& line : lines_) {
    painter.fillRect(line.x(), line.y(), line.width(), 1, palette().color(QPalette::Dark));
    painter.fillRect(line.x(), line.y() + 1, line.width(), 1, palette().color(QPalette::Light));
  }
}

HeaderBand::HeaderBand(SheetEvents& events, QWidget* parent, QPixmap picture, int margin)
    : HeadingWidget(parent), events_(events), picture_(std::move(picture)), margin_(margin) {}

void HeaderBand::SetTexts(const QString& title, const QString& subtitle) {
  title_ = title;
  subtitle_ = subtitle;
  setAccessibleName(title);
  setAccessibleDescription(subtitle);
  update();
}

void HeaderBand::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // White and black in the classic look; in a dark theme the band stays readable.
  painter.fillRect(rect(), palette().color(QPalette::Base));
  // Example: a 300-pixel band, margin 4 and a picture 49 wide put the picture at x 247, reserve 57
  // pixels, and leave a text area 231 wide starting at x 8.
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
    // The measured title height puts the subtitle half a margin below the title's last wrapped
    // line, indented two more margins.
    QRect subtitleArea = textArea.adjusted(2 * margin_, titleRect.height() + margin_ / 2, 0, 0);
    painter.drawText(subtitleArea, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, subtitle_);
  }
}

void HeaderBand::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    QPoint at = event->globalPosition().toPoint();
    events_.OpenSystemMenu(&at);
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

QPixmap WithoutBackground(const QPixmap& picture) {
  if (picture.isNull()) return picture;
  QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
  const QRgb background = image.pixel(0, 0);
  if (qAlpha(background) == 0) return picture;  // transparent already
  // Filling from every border pixel clears only background that touches the edge; an enclosed area
  // of the same colour keeps it.
  std::vector<QPoint> pending;
  for (int x = 0; x < image.width(); ++x) {
    pending.emplace_back(x, 0);
    pending.emplace_back(x, image.height() - 1);
  }
  for (int y = 0; y < image.height(); ++y) {
    pending.emplace_back(0, y);
    pending.emplace_back(image.width() - 1, y);
  }
  // A stack-based fill: a pixel outside the image or of another colour ends that branch, and a
  // match is cleared and its four neighbours pushed. Since the background is not fully
  // transparent, a cleared pixel never matches again, so the loop ends.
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

}  // namespace framework::qt::sheet

/*
 * Drives the wizard through its pages on a 50 ms timer, saving a PNG of each page and each message
 * box. A tick answers any visible message box with OK. Otherwise, once the active page has stayed
 * the same for a few ticks, it saves the page and clicks Next, or Finish, which also stops the
 * timer. The downloading page is saved once its bar moves and is left to advance by itself.
 */
#include "demo/auto_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QProgressBar>
#include <QWidget>

#include "framework/core/messages.h"
#include "framework/core/thread.h"
#include "framework/qt/qt_services.h"
#include "framework/ui/property_sheet.h"
#include "pages/page_ids.h"

namespace demo {
namespace {

// Ticks a page must stay unchanged before its picture is taken: the buttons a page asks for
// are applied just after its activation.
constexpr int kSettleTicks = 3;

// Null when there is no main window or it is not a CPropertySheet.
CPropertySheet* Sheet() {
  return dynamic_cast<CPropertySheet*>(AfxGetMainWnd());
}

QAbstractButton* Button(CPropertySheet* sheet, int id) {
  return qobject_cast<QAbstractButton*>(framework::qt::WidgetOf(sheet->GetDlgItem(id)));
}

bool Offered(QAbstractButton* button) {
  return button != nullptr && button->isVisible() && button->isEnabled();
}

QMessageBox* VisibleMessageBox() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
  }
  return nullptr;
}

// Indexes 0 to 3 name the wizard's pages; any other index is saved as "page".
const char* PageName(int index) {
  static const char* const names[] = {"instruction", "drive-selection", "downloading", "finish"};
  return index >= 0 && index < 4 ? names[index] : "page";
}

}  // namespace

AutoDriver::AutoDriver(QString pictureFolder) : folder_(std::move(pictureFolder)) {
  QDir().mkpath(folder_);
  connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
  timer_.start(50);
}

void AutoDriver::Save(QWidget* widget, const QString& what) {
  // The number is the count saved so far plus one, in two digits, so the third picture, taken of
  // the finish page, is "03-finish.png"; a failed save uses up no number.
  const QString name =
      QStringLiteral("%1-%2.png").arg(pictures_.size() + 1, 2, 10, QLatin1Char('0')).arg(what);
  const QString path = QDir(folder_).filePath(name);
  if (widget->grab().save(path)) pictures_.push_back(path.toStdString());
}

void AutoDriver::Tick() {
  if (QMessageBox* box = VisibleMessageBox()) {
    Save(box->window(), QStringLiteral("message"));
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
    return;
  }
  CPropertySheet* sheet = Sheet();
  if (sheet == nullptr || sheet->GetWidget() == nullptr || !sheet->GetWidget()->isVisible()) return;
  const int page = sheet->GetActiveIndex();
  // A new page restarts the count; setting lastPage_ to -1 after a click forces this path, so the
  // next page also has to settle.
  if (page != lastPage_) {
    lastPage_ = page;
    settledTicks_ = 0;
    return;
  }
  if (++settledTicks_ < kSettleTicks) return;

  // The downloading page offers no button: its picture is taken once the bar has moved.
  if (page == 2) {
    auto* bar = qobject_cast<QProgressBar*>(
        framework::qt::WidgetOf(sheet->GetPage(2)->GetDlgItem(IDC_PROGRESS)));
    if (!downloadShot_ && bar != nullptr && bar->value() > bar->minimum()) {
      downloadShot_ = true;
      Save(sheet->GetWidget(), QString::fromLatin1(PageName(page)));
    }
    return;
  }
  QAbstractButton* next = Button(sheet, ID_WIZNEXT);
  QAbstractButton* finish = Button(sheet, ID_WIZFINISH);
  if (Offered(next)) {
    Save(sheet->GetWidget(), QString::fromLatin1(PageName(page)));
    next->click();
    lastPage_ = -1;
  } else if (Offered(finish)) {
    Save(sheet->GetWidget(), QString::fromLatin1(PageName(page)));
    finish->click();
    timer_.stop();
  }
}

}  // namespace demo

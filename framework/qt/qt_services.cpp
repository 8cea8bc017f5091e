/*
 * Puts Qt under the framework's services. InstallQtServices installs the main thread's Qt message
 * queue on every call, and the screen-reader interfaces and the Qt message box only once, guarded
 * by an atomic flag. ShowQtMessageBox stands in for the platform's message box. WidgetOf maps a
 * window to its Qt widget.
 */
#include "framework/qt/qt_services.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>
#include <atomic>

#include "framework/core/message_box.h"
#include "framework/core/messages.h"
#include "framework/qt/accessible_widgets.h"
#include "framework/qt/dialog_units.h"
#include "framework/qt/qt_message_queue.h"
#include "framework/qt/qt_wnd.h"

namespace framework::qt {
namespace {

// The style argument is ignored: the box always shows plain text with only OK and no icon, so the
// answer is always IDOK.
int ShowQtMessageBox(CWnd* owner, std::u16string_view text, std::u16string_view caption, UINT) {
  QMessageBox box(WidgetOf(owner));
  box.setWindowTitle(ToQString(caption));
  box.setText(ToQString(text));
  box.setTextFormat(Qt::PlainText);
  box.setIcon(QMessageBox::NoIcon);
  box.setFont(DialogFont(u"MS Shell Dlg", 8));
  box.setStandardButtons(QMessageBox::Ok);
  // With an owner only that owner's window is blocked; without one every window of the application
  // is.
  box.setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
  box.exec();
  return IDOK;
}

std::atomic<bool> installed{false};

}  // namespace

void InstallQtServices() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return;
  // Called before the flag check, since the queue keeps its own install flag.
  InstallQtMessageQueue();
  if (installed.exchange(true)) return;
  InstallAccessibleInterfaces();
  SetMessageBoxPresenter(ShowQtMessageBox);
}

QWidget* WidgetOf(const CWnd* window) {
  // A null window or one that Qt does not draw fails the cast and yields nullptr.
  const auto* drawn = dynamic_cast<const CQtWnd*>(window);
  return drawn ? drawn->GetWidget() : nullptr;
}

}  // namespace framework::qt

#pragma once
// Puts the window layer onto Qt: the main thread's message queue becomes part of Qt's event loop
// and message boxes become Qt dialogs. AfxWinMain does this; a test's main() that makes its own
// QApplication calls InstallQtServices right after.

#include "framework/qt/qt_strings.h"

class QWidget;
class CWnd;

namespace framework::qt {

// On the thread of the QApplication (which must exist): installs the Qt message queue for that
// thread (qt_message_queue.h), the screen reader's view of the sheet's own widgets and the Qt
// message box. Idempotent; elsewhere it does nothing.
void InstallQtServices();

// The widget that draws `window`, nullptr for a window that has none (or none any longer).
QWidget* WidgetOf(const CWnd* window);

}  // namespace framework::qt

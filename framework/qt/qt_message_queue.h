#pragma once
// The main thread's message queue inside Qt's event loop: what a Qt window needs before it binds
// to its thread's queue (qt_wnd.h). InstallQtServices (qt_services.h) installs it with the rest.

namespace framework::qt {

// On the thread of the QApplication (which must exist): installs the Qt message queue for that
// thread. Idempotent; elsewhere it does nothing.
void InstallQtMessageQueue();

}  // namespace framework::qt

#pragma once
// Puts the window layer onto Qt: the main thread's message queue becomes part of Qt's event loop
// and message boxes become Qt dialogs. AfxWinMain does this; a test's main() that makes its own
// QApplication calls InstallQtServices right after.

#include <QString>
#include <string>
#include <string_view>

class QWidget;
class CWnd;

namespace framework::qt {

// On the thread of the QApplication (which must exist): installs the Qt message queue for that
// thread and the Qt message box. Idempotent; elsewhere it does nothing.
void InstallQtServices();

// The widget that draws `window`, nullptr for a window that has none (or none any longer).
QWidget* WidgetOf(const CWnd* window);

inline QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::u16string FromQString(const QString& text) {
  return text.toStdU16String();
}

}  // namespace framework::qt

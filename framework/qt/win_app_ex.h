#pragma once
// The application object on Qt, pictures from the program's resources, and the program's entry.
//
// The program defines one global object of a class derived from CWinAppEx and lets main() return
// AfxWinMain(argc, argv), which makes the Qt application, installs the Qt services, calls
// InitInstance on the main thread, runs Qt's event loop only when InitInstance answers TRUE, and
// then calls ExitInstance, whose answer becomes the exit status.

#include <QIcon>
#include <QPixmap>
#include <memory>

#include "framework/core/win_app.h"
#include "framework/qt/qt_wnd.h"

class QApplication;

// Resource "ICON" `id` (any image format Qt reads); a null icon when missing or unreadable.
QIcon LoadIconResource(UINT id);
// Resource "BITMAP" `id`; a null pixmap when missing or unreadable.
QPixmap LoadBitmapResource(UINT id);

class CWinAppEx : public CWinApp {
 public:
  CWinAppEx();
  ~CWinAppEx() override;

  // The icon resource `id`, nullptr when missing. Call on the main thread.
  HICON LoadIcon(UINT id) const;

  // The Qt application made by AfxWinMain (nullptr before, or when a test made its own).
  QApplication* GetQtApplication() const { return qtApp_.get(); }

 private:
  friend int AfxWinMain(int argc, char** argv);
  std::unique_ptr<QApplication> qtApp_;
};

int AfxWinMain(int argc, char** argv);

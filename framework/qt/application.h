#pragma once
// The Qt part of CWinAppEx (framework/ui/win_app_ex.h): the Qt application while AfxWinMain runs,
// and pictures from the program's resources.

#include <QIcon>
#include <QPixmap>
#include <memory>

#include "framework/core/win_app.h"
#include "framework/qt/qt_wnd.h"  // HICON

class QApplication;

// Resource "ICON" `id` (any image format Qt reads), with every picture it holds (an icon file's
// sizes); a null icon when missing or unreadable.
QIcon LoadIconResource(UINT id);
// Resource "BITMAP" `id`; a null pixmap when missing or unreadable.
QPixmap LoadBitmapResource(UINT id);

int AfxWinMain(int argc, char** argv);

namespace framework::host {

class Application : public CWinApp {
 public:
  // The Qt application made by AfxWinMain (nullptr before, or when a test made its own).
  QApplication* GetQtApplication() const { return qtApp_.get(); }

 protected:
  // Installs the Qt services, so that an application object made by a test works as in the
  // program.
  Application();
  ~Application() override;

 private:
  friend int ::AfxWinMain(int argc, char** argv);
  std::unique_ptr<QApplication> qtApp_;
};

}  // namespace framework::host

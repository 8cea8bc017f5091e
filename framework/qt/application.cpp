/*
 * Connects the framework's application to Qt. It reads icon and bitmap resources into Qt images
 * and caches icons per id. AfxWinMain creates the QApplication if none exists and hands it to the
 * application object. It then runs InitInstance, the event loop and ExitInstance in that order.
 */
#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <map>

#include "framework/qt/qt_services.h"
#include "framework/ui/win_app_ex.h"
#include "platform/resources.h"

namespace {

QImage ImageResource(const char16_t* type, UINT id) {
  auto data = platform::FindResourceData(type, static_cast<int>(id));
  QImage image;
  if (!data.empty()) image.loadFromData(data.data(), static_cast<int>(data.size()));
  return image;
}

}  // namespace

QIcon LoadIconResource(UINT id) {
  // Every picture of the resource (an icon file holds one per size), so that the window manager
  // and the task bar take the size they show rather than a scaled one.
  auto data = platform::FindResourceData(u"ICON", static_cast<int>(id));
  if (data.empty()) return QIcon();
  QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()),
                                             static_cast<qsizetype>(data.size()));
  QBuffer buffer(&bytes);
  QImageReader reader(&buffer);
  QIcon icon;
  // Reads at least once even when the reader reports no image count; for a three-image icon it
  // reads images 0, 1 and 2, stopping early if a jump fails.
  for (int i = 0; i < std::max(1, reader.imageCount()); ++i) {
    if (i > 0 && !reader.jumpToNextImage()) break;
    const QImage image = reader.read();
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

QPixmap LoadBitmapResource(UINT id) {
  QImage image = ImageResource(u"BITMAP", id);
  return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

namespace framework::host {

Application::Application() {
  framework::qt::InstallQtServices();
}

Application::~Application() = default;

}  // namespace framework::host

CWinAppEx::CWinAppEx() = default;

CWinAppEx::~CWinAppEx() = default;

HICON CWinAppEx::LoadIcon(UINT id) const {
  // Cached by id so the returned pointer stays valid for the process; a failed load is not cached
  // and is tried again on the next call.
  static std::map<UINT, QIcon> icons;
  auto found = icons.find(id);
  if (found == icons.end()) {
    QIcon icon = LoadIconResource(id);
    if (icon.isNull()) return nullptr;
    found = icons.emplace(id, icon).first;
  }
  return &found->second;
}

int AfxWinMain(int argc, char** argv) {
  auto* app = dynamic_cast<CWinAppEx*>(AfxGetApp());
  // QApplication keeps a reference to argc, so the count lives in a static rather than on this
  // frame.
  static int qtArgc = 0;
  qtArgc = argc;
  std::unique_ptr<QApplication> ownApp;
  if (!QApplication::instance()) ownApp = std::make_unique<QApplication>(qtArgc, argv);
  framework::qt::InstallQtServices();
  // Without a CWinAppEx, Qt is still set up, but the process returns status 1.
  if (!app) return 1;
  app->qtApp_ = std::move(ownApp);
  if (app->InitInstance()) QApplication::exec();
  int status = app->ExitInstance();
  app->qtApp_.reset();
  return status;
}

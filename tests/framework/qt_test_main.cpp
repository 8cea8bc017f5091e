// main() for the Qt tests: the offscreen platform unless the caller chose one (the screenshots run
// under Xvfb with "xcb"), a private runtime folder, one QApplication, the window layer on Qt.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <string>

#include "framework/qt/qt_services.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (!getenv("XDG_RUNTIME_DIR")) {
    std::string dir = "/tmp/pelmo-test-runtime-" + std::to_string(getuid());
    mkdir(dir.c_str(), 0700);
    chmod(dir.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  framework::qt::InstallQtServices();
  return RUN_ALL_TESTS();
}

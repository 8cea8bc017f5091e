// main() of the Qt test programs: a QApplication on the offscreen platform unless the caller
// chose another, with the window layer's Qt services installed.

#include <gtest/gtest.h>

#include <QApplication>

#include "framework/qt/qt_services.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  framework::qt::InstallQtServices();
  return RUN_ALL_TESTS();
}

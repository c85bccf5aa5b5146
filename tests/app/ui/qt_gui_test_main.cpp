// The views need a Qt application with a screen: the offscreen platform
// unless the test names another (the tray test runs on its own X server),
// and Qt Quick's software renderer so that windows can be grabbed anywhere.
// This main replaces GoogleTest's own.
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QQuickWindow>

#include <memory>

#include "tests/app/ui/ui_test_support.h"

Q_IMPORT_QML_PLUGIN(org_zelvo_DudazurerPlugin)

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", qgetenv("ZELVO_TEST_QPA").isEmpty() ? "offscreen" : qgetenv("ZELVO_TEST_QPA"));
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  zelvo::ui::failOnLayoutLoops();
  std::unique_ptr<QApplication> application;
  if (!GTEST_FLAG_GET(list_tests)) {
    application = std::make_unique<QApplication>(argc, argv);
  }
  return RUN_ALL_TESTS();
}

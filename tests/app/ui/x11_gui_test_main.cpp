// The views on a real X server: a private Xvfb of this binary's own (so the
// shared test display never gets a tray host), Qt on its xcb platform with
// Qt Quick's software renderer. This main replaces GoogleTest's own.
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QQuickWindow>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tests/app/ui/ui_test_support.h"

#include "tests/support/x11/xvfb_process.h"

Q_IMPORT_QML_PLUGIN(org_zelvo_DudazurerPlugin)

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  zelvo::testing::XvfbProcess server({"-screen", "0", "1280x800x24"});
  if (!server.running()) {
    std::fprintf(stderr, "Xvfb did not start (scripts/setup installs it)\n");
    return 1;
  }
  // Children (the tray host, xdotool) find the same server.
  ::setenv("DISPLAY", server.display().c_str(), 1);
  qputenv("QT_QPA_PLATFORM", "xcb");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  zelvo::ui::failOnLayoutLoops();
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}

// The clipboard bridge and the phone display need a Qt GUI application: the
// offscreen platform, the X display of the test services beside it. This
// main replaces GoogleTest's own.
#include <gtest/gtest.h>
#include <QGuiApplication>

#include <memory>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  std::unique_ptr<QGuiApplication> application;
  if (!GTEST_FLAG_GET(list_tests)) {
    application = std::make_unique<QGuiApplication>(argc, argv);
  }
  return RUN_ALL_TESTS();
}

// The clipboard lives in a QGuiApplication on the xcb platform; this main
// replaces GoogleTest's own so that one exists for every test.
#include <gtest/gtest.h>
#include <QByteArray>
#include <QGuiApplication>

#include <memory>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (at build time, perhaps without an X server) needs
  // no application.
  std::unique_ptr<QGuiApplication> application;
  if (!GTEST_FLAG_GET(list_tests)) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    application = std::make_unique<QGuiApplication>(argc, argv);
  }
  return RUN_ALL_TESTS();
}

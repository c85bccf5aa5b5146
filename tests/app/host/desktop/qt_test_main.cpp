// QtDBus and Qt's own signals need an application object, the clipboard
// bridge a GUI one: this main makes a QGuiApplication on the offscreen
// platform (its clipboard lives in this process) for every test.
#include <gtest/gtest.h>
#include <QByteArray>
#include <QGuiApplication>

#include <memory>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<QGuiApplication> application;
  if (!GTEST_FLAG_GET(list_tests)) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    application = std::make_unique<QGuiApplication>(argc, argv);
  }
  return RUN_ALL_TESTS();
}

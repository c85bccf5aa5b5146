// QtDBus and Qt's own signals need an application object, the clipboard
// bridge a GUI one: this main makes a QGuiApplication on the offscreen
// platform (its clipboard lives in this process) for every test.
#include <gtest/gtest.h>
#include <QByteArray>
#include <QGuiApplication>

#include <csignal>
#include <memory>

int main(int argc, char** argv) {
  // As in the application: the tests' private X servers stop before the
  // controller lets go of its connections, and a write to one that has gone
  // must break that connection, not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<QGuiApplication> application;
  if (!GTEST_FLAG_GET(list_tests)) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    application = std::make_unique<QGuiApplication>(argc, argv);
  }
  return RUN_ALL_TESTS();
}

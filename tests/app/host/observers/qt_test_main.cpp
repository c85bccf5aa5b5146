// QtDBus and Qt's own signals need an application object; this main makes
// one (a plain QCoreApplication) for every test.
#include <gtest/gtest.h>
#include <QCoreApplication>

#include <memory>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<QCoreApplication> application;
  if (!GTEST_FLAG_GET(list_tests)) {
    application = std::make_unique<QCoreApplication>(argc, argv);
  }
  return RUN_ALL_TESTS();
}

// The adapters on the main thread need a Qt application (event loop, D-Bus);
// this main replaces GoogleTest's own so that one exists for every test.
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

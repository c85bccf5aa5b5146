#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "app/ui/single_instance.h"
#include "tests/app/ui/ui_test_support.h"

namespace zelvo::ui {
namespace {

TEST(SingleInstance, ASecondStartAsksTheFirstToComeForward) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath("zelvo.socket");

  SingleInstance first(path);
  ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
  QSignalSpy activations(&first, &SingleInstance::activationRequested);

  SingleInstance second(path);
  EXPECT_EQ(second.claim(), SingleInstance::Role::secondary);
  ASSERT_TRUE(processUntil([&] { return activations.count() == 1; }));
}

TEST(SingleInstance, ASocketLeftByACrashIsTakenOver) {
  QTemporaryDir folder;
  const QString path = folder.filePath("zelvo.socket");
  {
    QFile stale(path);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  }
  SingleInstance instance(path);
  EXPECT_EQ(instance.claim(), SingleInstance::Role::primary);
}

TEST(SingleInstance, DefaultPathIsInTheRuntimeFolder) {
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", "/run/user/4242");
  EXPECT_EQ(SingleInstance::defaultSocketPath(), "/run/user/4242/zelvo-dudazurer.socket");
  qunsetenv("XDG_RUNTIME_DIR");
  EXPECT_TRUE(SingleInstance::defaultSocketPath().startsWith(QDir::tempPath()));
  if (!saved.isNull()) qputenv("XDG_RUNTIME_DIR", saved);
}

}  // namespace
}  // namespace zelvo::ui

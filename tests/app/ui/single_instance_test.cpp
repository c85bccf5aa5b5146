/*
 * Checks how SingleInstance hands out one socket path: the first claim becomes primary, later ones
 * become secondary and make the primary emit activationRequested. Two tests claim within this
 * process. The contest between several starts runs the probe program in separate processes, which
 * Start drives by lines: wait for "ready", send a line, read the role, then read "activated" for
 * each request.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/ui/desktop/single_instance.h"
#include "tests/app/ui/ui_test_support.h"

namespace zelvo::ui {
namespace {

TEST(SingleInstance, ASecondStartAsksTheFirstToComeForward) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath("zelvo.socket");

  SingleInstance first(path);
  ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
  // Attached before the second claim, so the request cannot slip by; it is delivered through the
  // event loop, hence the wait below.
  QSignalSpy activations(&first, &SingleInstance::activationRequested);

  SingleInstance second(path);
  EXPECT_EQ(second.claim(), SingleInstance::Role::secondary);
  ASSERT_TRUE(processUntil([&] { return activations.count() == 1; }));
}

TEST(SingleInstance, ASocketLeftByACrashIsTakenOver) {
  QTemporaryDir folder;
  const QString path = folder.filePath("zelvo.socket");
  {
    // A plain file is enough: the path is taken but nobody listens behind it. The inner scope
    // closes it before the claim.
    QFile stale(path);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  }
  SingleInstance instance(path);
  EXPECT_EQ(instance.claim(), SingleInstance::Role::primary);
}

// A start of the application's claim in a process of its own.
class Start {
public:
  explicit Start(const QString& socketPath) {
    process_.start(QStringLiteral(ZELVO_SINGLE_INSTANCE_PROBE), {socketPath});
  }
  // The probe quits when its input ends; kill is for one that has not gone after 10 seconds.
  ~Start() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(10000)) process_.kill();
  }
  Start(const Start&) = delete;
  Start& operator=(const Start&) = delete;

  // The next line it printed; empty when none came.
  QByteArray nextLine() {
    // Output may arrive in pieces, so it waits again until a whole line is there. The 20 seconds
    // apply to each wait, not to the line.
    while (!process_.canReadLine()) {
      if (!process_.waitForReadyRead(20000)) return {};
    }
    return process_.readLine().trimmed();
  }
  void go() {
    process_.write("go\n");
    // QProcess buffers writes, and no event loop runs here to send them, so the wait pushes the
    // line out.
    process_.waitForBytesWritten(5000);
  }
  // Ends it by closing its input, as its lifetime ends.
  bool end() {
    // The probe exits with 2 if its input ends before a line came, so this is true only after
    // go().
    process_.closeWriteChannel();
    return process_.waitForFinished(10000) && process_.exitCode() == 0;
  }

private:
  QProcess process_;
};

TEST(SingleInstance, OfStartsAtTheSameMomentOneRunsAndTheOthersHandOverToIt) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath("zelvo.socket");
  constexpr int kStarts = 8;
  std::vector<std::unique_ptr<Start>> starts;
  for (int i = 0; i < kStarts; ++i) {
    starts.push_back(std::make_unique<Start>(path));
  }
  // Every probe is up and waiting before the first is released, which keeps differences in
  // start-up time out of the race.
  for (auto& start : starts) {
    ASSERT_EQ(start->nextLine(), "ready");
  }
  // All claim at once.
  for (auto& start : starts) {
    start->go();
  }
  // Entry i belongs to starts[i]; the winner is looked up by that index.
  std::vector<QByteArray> roles;
  for (auto& start : starts) {
    roles.push_back(start->nextLine());
  }
  // Must stop the test on failure: with no "primary" in the list, the lookup below would index
  // past the end of starts.
  ASSERT_EQ(std::count(roles.begin(), roles.end(), "primary"), 1) << ::testing::PrintToString(roles);
  EXPECT_EQ(std::count(roles.begin(), roles.end(), "secondary"), kStarts - 1);
  Start& winner = *starts[std::find(roles.begin(), roles.end(), "primary") - roles.begin()];
  // Eight starts leave seven secondaries, and the winner prints one line for each.
  for (int i = 0; i < kStarts - 1; ++i) {
    ASSERT_EQ(winner.nextLine(), "activated") << "request " << i;
  }

  // The winner keeps its claim while it runs, and lets it go when it ends.
  Start later(path);
  ASSERT_EQ(later.nextLine(), "ready");
  later.go();
  EXPECT_EQ(later.nextLine(), "secondary");
  EXPECT_EQ(winner.nextLine(), "activated");
  ASSERT_TRUE(winner.end());
  Start next(path);
  ASSERT_EQ(next.nextLine(), "ready");
  next.go();
  EXPECT_EQ(next.nextLine(), "primary");
}

TEST(SingleInstance, DefaultPathIsInTheRuntimeFolder) {
  // qgetenv gives a null array for an unset variable, so isNull() below tells unset from empty and
  // restores only what was there.
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", "/run/user/4242");
  EXPECT_EQ(SingleInstance::defaultSocketPath(), "/run/user/4242/zelvo-dudazurer.socket");
  qunsetenv("XDG_RUNTIME_DIR");
  EXPECT_TRUE(SingleInstance::defaultSocketPath().startsWith(QDir::tempPath()));
  if (!saved.isNull()) qputenv("XDG_RUNTIME_DIR", saved);
}

}  // namespace
}  // namespace zelvo::ui

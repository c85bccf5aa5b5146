/*
 * Raises real signals in the test process and checks that ApplicationEventsQt turns them into a
 * single onWillTerminate call and a normal end of the Qt event loop. The tests run
 * QCoreApplication::exec() themselves, so an application object must exist before they start. An
 * ordinary quit must be reported once too, and the SIGTERM handler must be back after the watches
 * are destroyed.
 */
#include "app/host/observers/application_events_qt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <QCoreApplication>
#include <QTimer>

namespace zelvo {
namespace {

struct SignalCase {
  const char* name;
  int number;
};

class ApplicationEventsSignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ApplicationEventsSignalTest, ASignalBecomesOneMainThreadEventAndQuits) {
  ApplicationEventsQt events;
  int terminations = 0;
  events.onWillTerminate = [&] { ++terminations; };
  // The event loop runs until the signal's event quits it (aboutToQuit then
  // fires too, and must not count twice).
  QTimer::singleShot(0, [] { ::raise(GetParam().number); });
  // If the signal never ends the loop, exec() returns 1 after 10 s, so the test fails instead of
  // hanging.
  QTimer watchdog;
  watchdog.setSingleShot(true);
  bool timedOut = false;
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    timedOut = true;
    QCoreApplication::exit(1);
  });
  watchdog.start(10000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(terminations, 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, ApplicationEventsSignalTest,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGINT", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ApplicationEventsQt, QuittingTellsOnceAndHandlersComeBackAfterwards) {
  struct sigaction before {};
  ::sigaction(SIGTERM, nullptr, &before);
  {
    ApplicationEventsQt events;
    int terminations = 0;
    events.onWillTerminate = [&] { ++terminations; };
    // A second watch in the process leaves the signals to the first.
    ApplicationEventsQt second;
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(terminations, 1);
    // Qt emits aboutToQuit again when this second loop ends; the count must stay at 1.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    EXPECT_EQ(terminations, 1);
  }
  // Read only after the inner scope has destroyed both watches, since that is when the handler
  // must be back.
  struct sigaction after {};
  ::sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace zelvo

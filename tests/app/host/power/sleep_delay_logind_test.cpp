// The sleep delay against a fake logind on a private bus of the test's own.
#include "app/host/power/sleep_delay_logind.h"

#include "tests/app/host/observers/fake_logind.h"
#include "tests/support/captured_log.h"
#include "tests/support/private_bus.h"
#include "tests/support/qt_event_wait.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <string>

namespace zelvo {
namespace {

class SleepDelayLogindTest : public ::testing::Test {
protected:
  void SetUp() override {
    logind_ = connect("logind");
    ASSERT_TRUE(logind_.registerService(QStringLiteral("org.freedesktop.login1")));
    ASSERT_TRUE(logind_.registerObject(QStringLiteral("/org/freedesktop/login1"), manager_.get(),
                                       QDBusConnection::ExportAllSlots));
  }
  void TearDown() override {
    // Gone before its connection: dropping it makes QtDBus's thread let go of
    // every object still registered, which must not meet its end here.
    manager_.reset();
    for (const char* name : {"logind", "system"}) QDBusConnection::disconnectFromBus(name + suffix_);
  }

  QDBusConnection connect(const char* name) {
    auto connection = QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), name + suffix_);
    EXPECT_TRUE(connection.isConnected()) << name;
    return connection;
  }

  testing::PrivateBus bus_;
  const QString suffix_ = QStringLiteral("-") + QString::number(reinterpret_cast<quintptr>(this));
  std::unique_ptr<testing::FakeLogindManager> manager_ = std::make_unique<testing::FakeLogindManager>();
  QDBusConnection logind_{QString()};
};

TEST_F(SleepDelayLogindTest, HoldsASleepDelayUntilReleased) {
  SleepDelayLogind delay(connect("system"));
  delay.hold();
  delay.hold();  // held already: no second inhibitor
  EXPECT_TRUE(delay.held());
  ASSERT_TRUE(processEventsUntil([&] { return delay.locked(); }));
  ASSERT_EQ(manager_->inhibitions.size(), 1u);
  EXPECT_EQ(manager_->inhibitions[0].what, QStringLiteral("sleep"));
  EXPECT_EQ(manager_->inhibitions[0].mode, QStringLiteral("delay"));
  EXPECT_EQ(manager_->heldInhibitors(), 1);

  delay.release();
  EXPECT_FALSE(delay.held());
  // Gone once the bus library has let go of its copies of the descriptor.
  EXPECT_TRUE(processEventsUntil([&] { return manager_->heldInhibitors() == 0; }));

  // Taken again after a release.
  delay.hold();
  ASSERT_TRUE(processEventsUntil([&] { return delay.locked(); }));
  EXPECT_EQ(manager_->inhibitions.size(), 2u);
  EXPECT_EQ(manager_->heldInhibitors(), 1);
}

TEST_F(SleepDelayLogindTest, ADescriptorThatArrivesAfterTheReleaseIsClosed) {
  SleepDelayLogind delay(connect("system"));
  delay.hold();
  delay.release();
  // logind answers the call all the same; that answer must not hold the sleep.
  ASSERT_TRUE(processEventsUntil([&] { return manager_->inhibitions.size() == 1 && manager_->heldInhibitors() == 0; }));
  EXPECT_FALSE(delay.locked());
  EXPECT_FALSE(delay.held());
}

TEST_F(SleepDelayLogindTest, WithoutLogindNothingIsHeldAndNothingBreaks) {
  ASSERT_TRUE(logind_.unregisterService(QStringLiteral("org.freedesktop.login1")));
  CapturedLog log;
  SleepDelayLogind delay(connect("system"));
  delay.hold();
  EXPECT_TRUE(delay.held());
  // The bus answers the call with an error: logged, nothing locked.
  ASSERT_TRUE(processEventsUntil([&] { return log.text().find("sleep delay unavailable") != std::string::npos; }));
  EXPECT_FALSE(delay.locked());
  delay.release();
  EXPECT_FALSE(delay.held());
}

}  // namespace
}  // namespace zelvo

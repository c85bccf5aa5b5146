// The session watch against a fake logind and a fake screen saver on a
// private bus of the test's own (standing in for both the system and the
// session bus).
#include "app/host/observers/login_session_events_logind.h"
#include "tests/app/host/observers/fake_logind.h"
#include "tests/support/private_bus.h"
#include "tests/support/qt_event_wait.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QElapsedTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelvo {
namespace {

class LoginSessionEventsLogindTest : public ::testing::Test {
protected:
  void SetUp() override {
    qDBusRegisterMetaType<testing::SessionRef>();
    logind_ = connect("logind");
    ASSERT_TRUE(logind_.registerService(QStringLiteral("org.freedesktop.login1")));
    ASSERT_TRUE(logind_.registerObject(QStringLiteral("/org/freedesktop/login1"), manager_.get(),
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(logind_.registerObject(QStringLiteral("/org/freedesktop/login1/user/_1000"), user_.get(),
                                       QDBusConnection::ExportAllProperties));
    screenSaver_ = connect("screensaver");
    ASSERT_TRUE(screenSaver_.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    spoofer_ = connect("spoofer");
  }

  void TearDown() override {
    watch_.reset();
    // Gone before their connection: dropping it makes QtDBus's thread let go
    // of every object still registered, which must not meet their end here.
    user_.reset();
    manager_.reset();
    for (const char* name : {"logind", "screensaver", "spoofer", "heir", "system", "session"}) {
      QDBusConnection::disconnectFromBus(name + suffix_);
    }
  }

  QDBusConnection connect(const char* name) {
    auto connection = QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), name + suffix_);
    EXPECT_TRUE(connection.isConnected()) << name;
    return connection;
  }

  // The watch, once it follows the session, recording every event.
  void startWatch() {
    watch_ = std::make_unique<LoginSessionEventsLogind>(connect("system"), connect("session"));
    watch_->onWillSleep = [this] { events_.push_back("sleep"); };
    watch_->onDidWake = [this] { events_.push_back("wake"); };
    watch_->onSessionResigned = [this] { events_.push_back("resigned"); };
    watch_->onScreenLocked = [this] { events_.push_back("locked"); };
    ASSERT_TRUE(processEventsUntil([this] { return watch_->followsSession(); }));
  }

  static void emitSignal(QDBusConnection& from, const QString& path, const QString& interface, const QString& name,
                         const QVariantList& arguments) {
    auto message = QDBusMessage::createSignal(path, interface, name);
    message.setArguments(arguments);
    ASSERT_TRUE(from.send(message));
  }
  void sessionProperty(QDBusConnection& from, const QString& name, bool value) {
    emitSignal(from, testing::testSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
               QStringLiteral("PropertiesChanged"),
               {QStringLiteral("org.freedesktop.login1.Session"), QVariantMap{{name, value}}, QStringList{}});
  }
  void sessionActive(QDBusConnection& from, bool active) { sessionProperty(from, QStringLiteral("Active"), active); }
  void lockedHint(QDBusConnection& from, bool locked) { sessionProperty(from, QStringLiteral("LockedHint"), locked); }
  void prepareForSleep(QDBusConnection& from, bool start) {
    emitSignal(from, QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
               QStringLiteral("PrepareForSleep"), {start});
  }
  void screenSaverActive(bool active) { screenSaverActive(screenSaver_, active); }
  void screenSaverActive(QDBusConnection& from, bool active) {
    emitSignal(from, QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"),
               QStringLiteral("ActiveChanged"), {active});
  }
  // After the expected events arrived: waits until everything sent so far
  // has been handled: the spoofer's
  // signals have passed the daemon once a call of its own returns, and one
  // last signal from logind and from the screen saver (each in order after
  // that sender's earlier ones) must come after every earlier event.
  void settle() {
    auto ping =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    ASSERT_EQ(spoofer_.call(ping).type(), QDBusMessage::ReplyMessage);
    const auto seen = events_.size();
    prepareForSleep(logind_, false);
    screenSaverActive(true);
    ASSERT_TRUE(processEventsUntil([&] { return events_.size() >= seen + 2; }));
    QCoreApplication::processEvents();
    ASSERT_EQ(events_.size(), seen + 2);
    std::vector<std::string> markers(events_.end() - 2, events_.end());
    std::sort(markers.begin(), markers.end());
    EXPECT_EQ(markers, (std::vector<std::string>{"locked", "wake"}));
    events_.resize(seen);
  }

  testing::PrivateBus bus_;
  const QString suffix_ = QStringLiteral("-") + QString::number(reinterpret_cast<quintptr>(this));
  std::unique_ptr<testing::FakeLogindManager> manager_ = std::make_unique<testing::FakeLogindManager>();
  std::unique_ptr<testing::FakeLogindUser> user_ = std::make_unique<testing::FakeLogindUser>();
  QDBusConnection logind_{QString()};
  QDBusConnection screenSaver_{QString()};
  QDBusConnection spoofer_{QString()};
  std::unique_ptr<LoginSessionEventsLogind> watch_;
  std::vector<std::string> events_;
};

TEST_F(LoginSessionEventsLogindTest, LogindSignalsBecomeEventsInOrder) {
  startWatch();
  prepareForSleep(logind_, true);
  prepareForSleep(logind_, false);
  sessionActive(logind_, true);  // becoming active is no event
  sessionActive(logind_, false);
  emitSignal(logind_, testing::testSessionPath, QStringLiteral("org.freedesktop.login1.Session"),
             QStringLiteral("Lock"), {});
  // A locker that only sets the session's hint locks too; clearing it does
  // not.
  lockedHint(logind_, false);
  lockedHint(logind_, true);
  ASSERT_TRUE(processEventsUntil([&] { return events_.size() >= 5; }));
  settle();
  EXPECT_EQ(events_, (std::vector<std::string>{"sleep", "wake", "resigned", "locked", "locked"}));
}

TEST_F(LoginSessionEventsLogindTest, TheScreenSaverLocksOnlyWhenItStarts) {
  startWatch();
  screenSaverActive(false);
  screenSaverActive(true);
  ASSERT_TRUE(processEventsUntil([&] { return !events_.empty(); }));
  settle();
  EXPECT_EQ(events_, std::vector<std::string>{"locked"});
}

TEST_F(LoginSessionEventsLogindTest, SignalsCountOnlyFromLogindAndTheScreenSaversOwner) {
  startWatch();
  prepareForSleep(spoofer_, true);
  sessionActive(spoofer_, false);
  lockedHint(spoofer_, true);
  screenSaverActive(spoofer_, true);
  emitSignal(spoofer_, testing::testSessionPath, QStringLiteral("org.freedesktop.login1.Session"),
             QStringLiteral("Lock"), {});
  // Another session's lock is not ours.
  emitSignal(logind_, QStringLiteral("/org/freedesktop/login1/session/other"),
             QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"), {});
  settle();
  EXPECT_TRUE(events_.empty());
}

TEST_F(LoginSessionEventsLogindTest, TheScreenSaverNameFollowsItsNewOwner) {
  startWatch();
  auto heir = connect("heir");
  // The name passes on: the heir's signals count, the former owner's not.
  ASSERT_TRUE(screenSaver_.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver")));
  ASSERT_TRUE(heir.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
  screenSaverActive(screenSaver_, true);
  screenSaverActive(heir, true);
  ASSERT_TRUE(processEventsUntil([&] { return !events_.empty(); }));
  // The former owner's signal went out first: had it counted, it would
  // have been delivered first too.
  auto ping =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                     QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
  ASSERT_EQ(screenSaver_.call(ping).type(), QDBusMessage::ReplyMessage);
  prepareForSleep(logind_, false);
  ASSERT_TRUE(processEventsUntil([&] { return events_.size() >= 2; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(events_, (std::vector<std::string>{"locked", "wake"}));
}

TEST_F(LoginSessionEventsLogindTest, WithoutASessionForThePidTheUsersDisplaySessionIsFollowed) {
  manager_->knowsProcess = false;
  startWatch();
  sessionActive(logind_, false);
  ASSERT_TRUE(processEventsUntil([&] { return !events_.empty(); }));
  settle();
  EXPECT_EQ(events_, std::vector<std::string>{"resigned"});
}

}  // namespace
}  // namespace zelvo

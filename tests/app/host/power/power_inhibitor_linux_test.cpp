#include "app/host/power/power_inhibitor_linux.h"

#include "tests/support/x11/x11_test_support.h"

#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zelvo {
namespace {

struct Call {
  std::string method;
  std::string application;
  std::string reason;
  uint cookie = 0;
  friend bool operator==(const Call&, const Call&) = default;
};

// The desktop's screen saver service as far as inhibiting goes: records the
// calls and hands out cookies from 41 on.
class FakeScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
  std::vector<Call> calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }

public slots:
  uint Inhibit(const QString& application, const QString& reason) {
    std::lock_guard guard(lock_);
    calls_.push_back(Call{"Inhibit", application.toStdString(), reason.toStdString(), nextCookie_});
    return nextCookie_++;
  }
  void UnInhibit(uint cookie) {
    std::lock_guard guard(lock_);
    calls_.push_back(Call{"UnInhibit", {}, {}, cookie});
  }

private:
  mutable std::mutex lock_;
  std::vector<Call> calls_;
  uint nextCookie_ = 41;
};

// The fake service on the test's session bus, on a thread and bus connection
// of its own: the inhibitor's calls block the main thread until answered.
class ScreenSaverService {
public:
  ScreenSaverService() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-screen-saver")) {
    // QThread::wait() orders the thread's end before the fake's destruction
    // inside Qt, where the sanitizer cannot see it; this lock it can.
    QObject::connect(&thread_, &QThread::finished, [this] {
      std::lock_guard guard(endLock_);
      threadEnded_ = true;
      ended_.notify_all();
    });
    thread_.start();
    service_.moveToThread(&thread_);
    registered_ = bus_.isConnected() &&
                  bus_.registerObject(PowerInhibitorLinux::objectPath, &service_, QDBusConnection::ExportAllSlots) &&
                  bus_.registerService(PowerInhibitorLinux::serviceName);
  }
  ~ScreenSaverService() {
    bus_.unregisterService(PowerInhibitorLinux::serviceName);
    bus_.unregisterObject(PowerInhibitorLinux::objectPath);
    QDBusConnection::disconnectFromBus("fake-screen-saver");
    thread_.quit();
    {
      std::unique_lock lock(endLock_);
      ended_.wait(lock, [this] { return threadEnded_; });
    }
    thread_.wait();
  }
  ScreenSaverService(const ScreenSaverService&) = delete;
  ScreenSaverService& operator=(const ScreenSaverService&) = delete;

  bool registered() const { return registered_; }
  std::vector<Call> calls() const { return service_.calls(); }

private:
  QDBusConnection bus_;
  std::mutex endLock_;
  std::condition_variable ended_;
  bool threadEnded_ = false;
  QThread thread_;
  FakeScreenSaver service_;
  bool registered_ = false;
};

constexpr const char* reason = "Zelvo is sharing this screen";

TEST(PowerInhibitorLinuxTest, TheSessionBusHasNoScreenSaverOfItsOwn) {
  // The other cases rely on this: the service they see is the fake's.
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no session bus: run under scripts/with-services";
  EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(PowerInhibitorLinux::serviceName));
}

TEST(PowerInhibitorLinuxTest, InhibitsThroughTheScreenSaverServiceOnceAndUninhibitsWithItsCookie) {
  ScreenSaverService service;
  ASSERT_TRUE(service.registered());
  PowerInhibitorLinux inhibitor;
  EXPECT_FALSE(inhibitor.held());

  EXPECT_TRUE(inhibitor.acquire(reason));
  EXPECT_TRUE(inhibitor.held());
  EXPECT_EQ(inhibitor.backend(), PowerInhibitorLinux::Backend::screenSaverService);
  EXPECT_TRUE(inhibitor.acquire(reason)) << "already held";

  inhibitor.release();
  EXPECT_FALSE(inhibitor.held());
  EXPECT_EQ(inhibitor.backend(), PowerInhibitorLinux::Backend::none);
  inhibitor.release();

  EXPECT_EQ(service.calls(),
            (std::vector<Call>{{"Inhibit", "Zelvo Dudazurer", reason, 41}, {"UnInhibit", {}, {}, 41}}));
}

TEST(PowerInhibitorLinuxTest, ANewInhibitionAfterAReleaseTakesANewCookie) {
  ScreenSaverService service;
  ASSERT_TRUE(service.registered());
  {
    PowerInhibitorLinux inhibitor;
    ASSERT_TRUE(inhibitor.acquire(reason));
    inhibitor.release();
    ASSERT_TRUE(inhibitor.acquire("again"));
    // Destroying it gives the inhibition back.
  }
  EXPECT_EQ(service.calls(), (std::vector<Call>{{"Inhibit", "Zelvo Dudazurer", reason, 41},
                                                {"UnInhibit", {}, {}, 41},
                                                {"Inhibit", "Zelvo Dudazurer", "again", 42},
                                                {"UnInhibit", {}, {}, 42}}));
}

TEST(PowerInhibitorLinuxTest, WithoutTheServiceTheXScreenSaverIsSuspended) {
  PowerInhibitorLinux inhibitor;
  EXPECT_TRUE(inhibitor.acquire(reason));
  EXPECT_EQ(inhibitor.backend(), PowerInhibitorLinux::Backend::x11Suspend);
  inhibitor.release();
  EXPECT_FALSE(inhibitor.held());
  // Once given back it can be taken again.
  EXPECT_TRUE(inhibitor.acquire(reason));
  EXPECT_EQ(inhibitor.backend(), PowerInhibitorLinux::Backend::x11Suspend);
}

TEST(PowerInhibitorLinuxTest, WithNeitherNothingIsHeld) {
  PowerInhibitorLinux::Options options;
  options.xDisplay = testing::unusedDisplay();
  PowerInhibitorLinux inhibitor(options);
  EXPECT_FALSE(inhibitor.acquire(reason));
  EXPECT_FALSE(inhibitor.held());
  EXPECT_EQ(inhibitor.backend(), PowerInhibitorLinux::Backend::none);
  inhibitor.release();
}

}  // namespace
}  // namespace zelvo

#include "power_inhibitor_linux_test.moc"

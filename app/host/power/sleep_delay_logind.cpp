#include "app/host/power/sleep_delay_logind.h"

#include "core/protocol/diag.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <cstdint>
#include <optional>

namespace zelvo {

namespace {
constexpr int callTimeoutMs = 2000;
}  // namespace

class SleepDelayLogind::Receiver : public QObject {
public:
  explicit Receiver(QDBusConnection bus) : bus_(std::move(bus)) {}

  void hold() {
    if (wanted_) {
      return;
    }
    wanted_ = true;
    if (!bus_.isConnected()) {
      return;
    }
    auto call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Zelvo Dudazurer")
         << QStringLiteral("Tell the connected device that sharing ends") << QStringLiteral("delay");
    // Answers to an earlier hold that was released meanwhile are dropped.
    const auto request = ++requests_;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, request](QDBusPendingCallWatcher*) {
      watcher->deleteLater();
      const QDBusMessage reply = watcher->reply();
      if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        Diag::log("sleep delay unavailable: " + reply.errorMessage().toStdString());
        return;
      }
      if (request != requests_ || !wanted_) {
        return;  // the descriptor closes with the reply
      }
      lock_ = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    });
  }

  void release() {
    wanted_ = false;
    ++requests_;
    lock_ = QDBusUnixFileDescriptor();
  }

  bool wanted() const { return wanted_; }
  bool locked() const { return lock_.isValid(); }

private:
  QDBusConnection bus_;
  bool wanted_ = false;
  std::uint64_t requests_ = 0;
  // Closed (and the sleep let go) when reset.
  QDBusUnixFileDescriptor lock_;
};

SleepDelayLogind::SleepDelayLogind(QDBusConnection systemBus) : receiver_(std::make_unique<Receiver>(systemBus)) {}

SleepDelayLogind::~SleepDelayLogind() = default;

void SleepDelayLogind::hold() { receiver_->hold(); }

void SleepDelayLogind::release() { receiver_->release(); }

bool SleepDelayLogind::held() const { return receiver_->wanted(); }

bool SleepDelayLogind::locked() const { return receiver_->locked(); }

}  // namespace zelvo

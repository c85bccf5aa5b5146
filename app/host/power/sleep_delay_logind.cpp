#include "app/host/power/sleep_delay_logind.h"

#include "core/protocol/diag.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <memory>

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
    call_ = std::make_unique<QDBusPendingCallWatcher>(bus_.asyncCall(call, callTimeoutMs));
    connect(call_.get(), &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answered) {
      const QDBusMessage reply = answered->reply();
      if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        Diag::log("sleep delay unavailable: " + reply.errorMessage().toStdString());
        return;
      }
      locked_ = reply.arguments().first().value<QDBusUnixFileDescriptor>().isValid();
    });
  }

  void release() {
    wanted_ = false;
    locked_ = false;
    // The answer holds the descriptor: it closes with the call, and an
    // answer still to come is dropped.
    call_.reset();
  }

  bool wanted() const { return wanted_; }
  bool locked() const { return locked_; }

private:
  QDBusConnection bus_;
  bool wanted_ = false;
  bool locked_ = false;
  // The Inhibit call; its answer (the descriptor) is the lock.
  std::unique_ptr<QDBusPendingCallWatcher> call_;
};

SleepDelayLogind::SleepDelayLogind(QDBusConnection systemBus) : receiver_(std::make_unique<Receiver>(systemBus)) {}

SleepDelayLogind::~SleepDelayLogind() = default;

void SleepDelayLogind::hold() { receiver_->hold(); }

void SleepDelayLogind::release() { receiver_->release(); }

bool SleepDelayLogind::held() const { return receiver_->wanted(); }

bool SleepDelayLogind::locked() const { return receiver_->locked(); }

}  // namespace zelvo

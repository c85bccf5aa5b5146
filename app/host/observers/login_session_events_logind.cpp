#include "app/host/observers/login_session_events_logind.h"

#include "core/protocol/diag.h"

#include <unistd.h>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace zelvo {

namespace {

const QString logind = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr int callTimeoutMs = 2000;

// The session's path in logind's answer to the user's "Display" property,
// (so): its id and path; empty when the user has none.
QString displaySession(const QDBusMessage& reply) {
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    return {};
  }
  const auto argument = reply.arguments().first().value<QDBusVariant>().variant().value<QDBusArgument>();
  QString id;
  QDBusObjectPath path;
  argument.beginStructure();
  argument >> id >> path;
  argument.endStructure();
  return id.isEmpty() ? QString() : path.path();
}

}  // namespace

class LoginSessionEventsLogind::Receiver : public QObject {
  Q_OBJECT

public:
  explicit Receiver(LoginSessionEventsLogind& owner) : owner_(owner) {}

  // Asks logind for this process's session, else the user's display
  // session, without blocking, and then follows it.
  void findSession(QDBusConnection bus) {
    auto byPID =
        QDBusMessage::createMethodCall(logind, managerPath, managerInterface, QStringLiteral("GetSessionByPID"));
    byPID << static_cast<uint>(::getpid());
    whenAnswered(bus, byPID, [this, bus](const QDBusMessage& reply) {
      if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        follow(bus, reply.arguments().first().value<QDBusObjectPath>().path());
        return;
      }
      auto user = QDBusMessage::createMethodCall(logind, managerPath, managerInterface, QStringLiteral("GetUser"));
      user << static_cast<uint>(::getuid());
      whenAnswered(bus, user, [this, bus](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
          follow(bus, {});
          return;
        }
        auto display = QDBusMessage::createMethodCall(logind, reply.arguments().first().value<QDBusObjectPath>().path(),
                                                      propertiesInterface, QStringLiteral("Get"));
        display << QStringLiteral("org.freedesktop.login1.User") << QStringLiteral("Display");
        whenAnswered(bus, display, [this, bus](const QDBusMessage& reply) { follow(bus, displaySession(reply)); });
      });
    });
  }

  bool following() const { return following_; }

public Q_SLOTS:
  void prepareForSleep(bool start) { call(start ? owner_.onWillSleep : owner_.onDidWake); }
  void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
    if (interface != sessionInterface) {
      return;
    }
    auto active = changed.find(QStringLiteral("Active"));
    if (active != changed.end() && !active->toBool()) {
      call(owner_.onSessionResigned);
    }
    // Set by screen lockers that tell logind rather than sending Lock.
    auto locked = changed.find(QStringLiteral("LockedHint"));
    if (locked != changed.end() && locked->toBool()) {
      call(owner_.onScreenLocked);
    }
  }
  void sessionLock() { call(owner_.onScreenLocked); }
  void screenSaverActiveChanged(bool active) {
    if (active) {
      call(owner_.onScreenLocked);
    }
  }

private:
  template <typename Handler>
  void whenAnswered(QDBusConnection bus, const QDBusMessage& message, Handler handler) {
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, handler](QDBusPendingCallWatcher*) {
      watcher->deleteLater();
      handler(watcher->reply());
    });
  }

  void follow(QDBusConnection bus, const QString& session) {
    if (session.isEmpty()) {
      Diag::log("session watch: no login session; lock and switch are not followed");
      return;
    }
    bus.connect(logind, session, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
    bus.connect(logind, session, sessionInterface, QStringLiteral("Lock"), this, SLOT(sessionLock()));
    following_ = true;
  }

  static void call(const std::function<void()>& handler) {
    if (auto copy = handler) {
      copy();
    }
  }

  LoginSessionEventsLogind& owner_;
  bool following_ = false;
};

LoginSessionEventsLogind::LoginSessionEventsLogind(QDBusConnection systemBus, QDBusConnection sessionBus)
    : receiver_(std::make_unique<Receiver>(*this)) {
  if (systemBus.isConnected()) {
    systemBus.connect(logind, managerPath, managerInterface, QStringLiteral("PrepareForSleep"), receiver_.get(),
                      SLOT(prepareForSleep(bool)));
    receiver_->findSession(systemBus);
  } else {
    Diag::log("session watch: no system bus; sleep, lock and switch are not followed");
  }
  if (sessionBus.isConnected()) {
    // Only from whoever owns the screen saver's name (QtDBus follows the
    // owner as it changes), at any path: desktops put their screen saver at
    // different paths.
    sessionBus.connect(QStringLiteral("org.freedesktop.ScreenSaver"), QString(),
                       QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), receiver_.get(),
                       SLOT(screenSaverActiveChanged(bool)));
  }
}

LoginSessionEventsLogind::~LoginSessionEventsLogind() = default;

bool LoginSessionEventsLogind::followsSession() const { return receiver_->following(); }

}  // namespace zelvo

#include "login_session_events_logind.moc"

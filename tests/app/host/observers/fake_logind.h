#pragma once

// logind's manager as the session watch asks it: this process's session by
// pid (or none, to make it look for the user's display session), and the
// user object with its "Display" property.

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>

namespace zelvo::testing {

inline const QString testSessionPath = QStringLiteral("/org/freedesktop/login1/session/_3test");

class FakeLogindManager : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
  bool knowsProcess = true;

public Q_SLOTS:
  QDBusObjectPath GetSessionByPID(uint) {
    if (!knowsProcess) {
      sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"), QStringLiteral("not in a session"));
      return {};
    }
    return QDBusObjectPath(testSessionPath);
  }
  QDBusObjectPath GetUser(uint) { return QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/user/_1000")); }
};

// A session as the user's "Display" property gives it: (so).
struct SessionRef {
  QString id;
  QDBusObjectPath path;
};

inline QDBusArgument& operator<<(QDBusArgument& argument, const SessionRef& session) {
  argument.beginStructure();
  argument << session.id << session.path;
  argument.endStructure();
  return argument;
}
inline const QDBusArgument& operator>>(const QDBusArgument& argument, SessionRef& session) {
  argument.beginStructure();
  argument >> session.id >> session.path;
  argument.endStructure();
  return argument;
}

// The user object: its "Display" property, read through QtDBus's own
// org.freedesktop.DBus.Properties.
class FakeLogindUser : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.User")
  Q_PROPERTY(zelvo::testing::SessionRef Display READ display)

public:
  SessionRef display() const { return {QStringLiteral("3test"), QDBusObjectPath(testSessionPath)}; }
};

}  // namespace zelvo::testing

Q_DECLARE_METATYPE(zelvo::testing::SessionRef)

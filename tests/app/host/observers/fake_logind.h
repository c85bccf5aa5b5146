#pragma once

// logind's manager as the session watch asks it: this process's session by
// pid (or none, to make it look for the user's display session), and the
// user object with its "Display" property; and inhibitors, each the write
// end of a pipe whose read end the fake keeps (as logind's FIFO: released
// when every copy of the descriptor is closed).

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QObject>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

namespace zelvo::testing {

inline const QString testSessionPath = QStringLiteral("/org/freedesktop/login1/session/_3test");

class FakeLogindManager : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
  struct Inhibition {
    QString what;
    QString who;
    QString why;
    QString mode;
  };

  ~FakeLogindManager() override {
    for (int end : readEnds_) ::close(end);
  }

  bool knowsProcess = true;
  std::vector<Inhibition> inhibitions;

  // Inhibitors handed out and not yet closed by their holder.
  int heldInhibitors() const {
    int held = 0;
    for (int end : readEnds_) {
      pollfd watched{end, POLLIN, 0};
      if (::poll(&watched, 1, 0) == 0) ++held;
    }
    return held;
  }

public Q_SLOTS:
  QDBusObjectPath GetSessionByPID(uint) {
    if (!knowsProcess) {
      sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"), QStringLiteral("not in a session"));
      return {};
    }
    return QDBusObjectPath(testSessionPath);
  }
  QDBusObjectPath GetUser(uint) { return QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/user/_1000")); }
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      sendErrorReply(QDBusError::Failed, QStringLiteral("no pipe"));
      return {};
    }
    inhibitions.push_back({what, who, why, mode});
    readEnds_.push_back(ends[0]);
    QDBusUnixFileDescriptor handed(ends[1]);  // a copy
    ::close(ends[1]);
    return handed;
  }

private:
  std::vector<int> readEnds_;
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

#include "app/ui/desktop/single_instance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QtGlobal>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "core/protocol/diag.h"

namespace zelvo::ui {
namespace {

constexpr int kConnectTimeoutMs = 1000;
// How long a start that lost the lock keeps asking the winner, which may
// not be listening yet (or is on its way out).
constexpr std::chrono::seconds kHandOverTime{5};
constexpr std::chrono::milliseconds kRetryPause{20};
const QByteArray kActivate = QByteArrayLiteral("activate\n");

std::string errnoText(int error) { return std::system_category().message(error); }

}  // namespace

SingleInstance::LockFile::~LockFile() {
  if (fd_ >= 0) ::close(fd_);
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (auto* socket = server_.nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      // Any bytes from the other start mean "come forward"; nothing else is
      // read from the socket.
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        socket->readAll();
        emit activationRequested();
        socket->disconnectFromServer();
      });
    }
  });
}

SingleInstance::~SingleInstance() { server_.close(); }

QString SingleInstance::defaultSocketPath() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty()) return QDir(runtime).filePath(QStringLiteral("zelvo-dudazurer.socket"));
  return QDir(QDir::tempPath()).filePath(QStringLiteral("zelvo-dudazurer-%1.socket").arg(::getuid()));
}

QString SingleInstance::lockPath() const { return socketPath_ + QStringLiteral(".lock"); }

SingleInstance::Lock SingleInstance::takeLock() {
  const QByteArray path = QFile::encodeName(lockPath());
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) {
    Diag::log("single instance: cannot open " + path.toStdString() + ": " + errnoText(errno));
    return Lock::unavailable;
  }
  auto file = std::make_unique<LockFile>(fd);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Lock::heldElsewhere;
    Diag::log("single instance: cannot lock " + path.toStdString() + ": " + errnoText(errno));
    return Lock::unavailable;
  }
  lock_ = std::move(file);
  return Lock::taken;
}

bool SingleInstance::askPrimaryToActivate() {
  QLocalSocket socket;
  socket.connectToServer(socketPath_);
  if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
  socket.write(kActivate);
  socket.waitForBytesWritten(kConnectTimeoutMs);
  socket.disconnectFromServer();
  return true;
}

SingleInstance::Role SingleInstance::listen() {
  if (server_.listen(socketPath_)) return Role::primary;
  Diag::log("single instance: cannot listen on " + socketPath_.toStdString() + ": " +
            server_.errorString().toStdString());
  return Role::failed;
}

SingleInstance::Role SingleInstance::claim() {
  const auto deadline = std::chrono::steady_clock::now() + kHandOverTime;
  while (true) {
    switch (takeLock()) {
      case Lock::taken:
        // No other instance runs: a socket at the path is one left by a
        // crash.
        QLocalServer::removeServer(socketPath_);
        return listen();
      case Lock::unavailable:
        // Without a lock, the socket alone tells. Ask first: an owner-only
        // listen binds elsewhere and renames the socket into place, so it
        // would quietly replace a running instance's socket.
        if (askPrimaryToActivate()) return Role::secondary;
        Diag::log("single instance: going on without the lock; only the socket keeps a second start away");
        QLocalServer::removeServer(socketPath_);
        return listen();
      case Lock::heldElsewhere:
        if (askPrimaryToActivate()) return Role::secondary;
        break;
    }
    // The holder has not listened yet, or has just let go of the lock.
    if (std::chrono::steady_clock::now() >= deadline) {
      Diag::log("single instance: another start holds " + lockPath().toStdString() + " but does not answer");
      return Role::secondary;
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace zelvo::ui

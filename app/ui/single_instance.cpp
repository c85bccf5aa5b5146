#include "app/ui/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QtGlobal>

#include <unistd.h>

#include "core/protocol/diag.h"

namespace zelvo::ui {
namespace {

constexpr int kConnectTimeoutMs = 1000;
const QByteArray kActivate = QByteArrayLiteral("activate\n");

}  // namespace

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

bool SingleInstance::askPrimaryToActivate() {
  QLocalSocket socket;
  socket.connectToServer(socketPath_);
  if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
  socket.write(kActivate);
  socket.waitForBytesWritten(kConnectTimeoutMs);
  socket.disconnectFromServer();
  return true;
}

SingleInstance::Role SingleInstance::claim() {
  // Ask first: an owner-only listen binds elsewhere and renames the socket
  // into place, so it would quietly replace a running instance's socket.
  if (askPrimaryToActivate()) return Role::secondary;
  // Nobody answers: nothing there, or a socket file left by an instance
  // that crashed.
  QLocalServer::removeServer(socketPath_);
  if (server_.listen(socketPath_)) return Role::primary;
  Diag::log("single instance: cannot listen on " + socketPath_.toStdString() + ": " +
            server_.errorString().toStdString());
  return Role::failed;
}

}  // namespace zelvo::ui

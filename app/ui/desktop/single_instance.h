#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <memory>

namespace zelvo::ui {

// One running application per user: the first start takes an exclusive
// lock on a file beside the socket path and, holding it for its lifetime,
// listens on a local socket (in $XDG_RUNTIME_DIR, owner-only); a later
// start finds the lock taken, asks the holder through the socket to bring
// its window forward and goes away.
//
// Main thread only.
class SingleInstance : public QObject {
  Q_OBJECT

public:
  enum class Role { primary, secondary, failed };

  explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
  ~SingleInstance() override;

  // The socket path for this user: $XDG_RUNTIME_DIR/zelvo-dudazurer.socket,
  // else one in the temporary folder named after the user id.
  static QString defaultSocketPath();

  // Becomes the primary instance when it gets the lock, or, when another
  // start holds it, asks that one to come forward and reports `secondary`
  // (also when it does not answer in time: it is running all the same). A
  // socket left by a crashed instance is taken over. `failed` when the
  // socket cannot be listened on; without a lock file the socket alone
  // decides, and the log says so.
  Role claim();

  QString socketPath() const { return socketPath_; }
  // The socket path followed by ".lock".
  QString lockPath() const;

signals:
  // Another start asked this instance to come forward.
  void activationRequested();

private:
  enum class Lock { taken, heldElsewhere, unavailable };

  // The open lock file; closing it lets the lock go.
  class LockFile {
  public:
    LockFile() = default;
    explicit LockFile(int fd) : fd_(fd) {}
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    ~LockFile();

  private:
    int fd_ = -1;
  };

  Lock takeLock();
  bool askPrimaryToActivate();
  Role listen();

  const QString socketPath_;
  // Held for the life of the primary instance; declared before the server
  // so that the socket goes before the lock is let go.
  std::unique_ptr<LockFile> lock_;
  QLocalServer server_;
};

}  // namespace zelvo::ui

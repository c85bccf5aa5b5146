#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <memory>

namespace zelvo::ui {

// One running application per user: the first start listens on a local
// socket (in $XDG_RUNTIME_DIR, owner-only); a later start finds it there,
// asks it to bring its window forward and goes away.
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

  // Becomes the primary instance, or, when one answers at the path, asks it
  // to come forward and reports `secondary`. A socket left by a crashed
  // instance is taken over. `failed` when neither works.
  Role claim();

  QString socketPath() const { return socketPath_; }

signals:
  // Another start asked this instance to come forward.
  void activationRequested();

private:
  bool askPrimaryToActivate();

  const QString socketPath_;
  QLocalServer server_;
};

}  // namespace zelvo::ui

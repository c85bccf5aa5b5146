#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QTimer>

namespace zelvo::ui {

// The current time for a view's countdown line: `now` is refreshed once a
// second, counted from the moment `running` turns on. Main thread only.
class KClock : public QObject {
  Q_OBJECT
  QML_ELEMENT

  Q_PROPERTY(QDateTime now READ now NOTIFY nowChanged)
  Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)

public:
  explicit KClock(QObject* parent = nullptr);

  QDateTime now() const { return now_; }
  bool running() const { return timer_.isActive(); }
  void setRunning(bool running);

signals:
  void nowChanged();
  void runningChanged();

private:
  void tick();

  QTimer timer_;
  QDateTime now_;
};

}  // namespace zelvo::ui

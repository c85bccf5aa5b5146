#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace zelvo {

// Runs the Qt event loop until `done` holds; false when it still does not
// after `limitMs` (a failure, not a timing measure).
inline bool processEventsUntil(const std::function<bool()>& done, int limitMs = 10'000) {
  const QDeadlineTimer deadline(limitMs);
  while (!done()) {
    if (deadline.hasExpired()) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace zelvo

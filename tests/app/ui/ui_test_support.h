#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace zelvo::ui {

// Runs the event loop until `done` holds; false when it still does not
// after ten seconds (a failure, not a timing measure).
inline bool processUntil(const std::function<bool()>& done, int limitMs = 10000) {
  QDeadlineTimer deadline(limitMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace zelvo::ui

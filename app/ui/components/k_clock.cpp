/*
 * Holds a UTC time that a one-second timer refreshes while it runs.
 */
#include "app/ui/components/k_clock.h"

namespace zelvo::ui {

KClock::KClock(QObject* parent) : QObject(parent), now_(QDateTime::currentDateTimeUtc()) {
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &KClock::tick);
}

void KClock::setRunning(bool running) {
  if (running == timer_.isActive()) return;
  if (running) {
    // The timer first fires after a full second; until then views would show the time of the last
    // run.
    tick();
    timer_.start();
  } else {
    timer_.stop();
  }
  emit runningChanged();
}

void KClock::tick() {
  now_ = QDateTime::currentDateTimeUtc();
  emit nowChanged();
}

}  // namespace zelvo::ui

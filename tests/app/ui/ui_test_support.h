#pragma once

#include "tests/support/qt_event_wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QtGlobal>

#include <array>
#include <functional>

namespace zelvo::ui {

// Runs the event loop until `done` holds; false when it still does not
// after ten seconds (a failure, not a timing measure).
inline bool processUntil(const std::function<bool()>& done, int limitMs = 10000) {
  return processEventsUntil(done, limitMs);
}

// Whether Qt says that a layout never settles or that a binding depends on
// itself: the views are then wrong even where they happen to look right.
inline bool isLayoutLoopWarning(const QString& message) {
  static const std::array<const char*, 4> kMarks = {"Polish loop detected", "polish() loop",
                                                    "Detected recursive rearrange", "Binding loop detected"};
  for (const char* mark : kMarks) {
    if (message.contains(QLatin1String(mark))) return true;
  }
  return false;
}

// Makes every such warning fail the running test; every message still
// reaches Qt's own handler. Installed once by the UI tests' mains.
inline void failOnLayoutLoops() {
  static QtMessageHandler previous = nullptr;
  previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && isLayoutLoopWarning(message)) ADD_FAILURE() << "Qt: " << message.toStdString();
    if (previous) previous(type, context, message);
  });
}

}  // namespace zelvo::ui

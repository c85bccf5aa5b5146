#include "app/host/scheduler/main_scheduler_qt.h"

#include "core/protocol/thread_handoff.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace zelvo {

MainSchedulerQt::MainSchedulerQt() : context_(std::make_unique<QObject>()) {}

MainSchedulerQt::~MainSchedulerQt() = default;

void MainSchedulerQt::post(std::function<void()> work) {
  // Queued even on the main thread, so that the work never runs inside the
  // caller.
  QMetaObject::invokeMethod(context_.get(), handedOff(std::move(work)), Qt::QueuedConnection);
}

ScheduledWork MainSchedulerQt::postAfter(std::chrono::milliseconds delay, std::function<void()> work) {
  auto handle = ScheduledWork::pending();
  // The timer is started on the main thread: a timer made on a foreign
  // thread would belong to that thread's (possibly absent) event loop.
  QObject* context = context_.get();
  post([context, delay = std::max(delay, std::chrono::milliseconds::zero()), handle, work = std::move(work)]() mutable {
    QTimer::singleShot(delay, Qt::PreciseTimer, context, [handle, work = std::move(work)]() mutable {
      if (handle.claimToRun()) {
        work();
      }
    });
  });
  return handle;
}

}  // namespace zelvo

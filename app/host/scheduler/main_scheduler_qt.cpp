#include "app/host/scheduler/main_scheduler_qt.h"

#include "core/protocol/thread_handoff.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

namespace zelvo {

struct MainSchedulerQt::Queue {
  std::mutex lock;
  std::deque<std::function<void()>> work;
  // A drain is queued to the event loop and has not finished.
  bool drainPosted = false;
};

MainSchedulerQt::MainSchedulerQt() : context_(std::make_unique<QObject>()), queue_(std::make_unique<Queue>()) {}

MainSchedulerQt::~MainSchedulerQt() {
  // The work still queued goes first, outside the lock (what it holds may
  // post as it goes), and no drain is asked for any more.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard guard(queue_->lock);
    dropped.swap(queue_->work);
    queue_->drainPosted = true;
  }
}

void MainSchedulerQt::post(std::function<void()> work) {
  {
    std::lock_guard guard(queue_->lock);
    queue_->work.push_back(std::move(work));
    if (std::exchange(queue_->drainPosted, true)) {
      return;
    }
  }
  postDrain();
}

void MainSchedulerQt::postDrain() {
  // Queued even on the main thread, so that the work never runs inside the
  // caller. The event goes with the context, and this with it.
  QMetaObject::invokeMethod(context_.get(), handedOff([this] { drain(); }), Qt::QueuedConnection);
}

void MainSchedulerQt::drain() {
  const auto until = std::chrono::steady_clock::now() + slice;
  do {
    std::function<void()> next;
    {
      std::lock_guard guard(queue_->lock);
      if (queue_->work.empty()) {
        queue_->drainPosted = false;
        return;
      }
      next = std::move(queue_->work.front());
      queue_->work.pop_front();
    }
    next();
  } while (std::chrono::steady_clock::now() < until);
  {
    std::lock_guard guard(queue_->lock);
    if (queue_->work.empty()) {
      queue_->drainPosted = false;
      return;
    }
  }
  // The rest after what the loop has waiting meanwhile.
  postDrain();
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

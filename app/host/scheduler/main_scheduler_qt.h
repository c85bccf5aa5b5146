#pragma once

#include "core/session/main_scheduler.h"

#include <chrono>
#include <memory>

class QObject;

namespace zelvo {

// The main thread of the Qt application as the scheduler: posted work waits
// in a queue of its own and runs from the event loop, delays are precise
// single-shot timers there. The queue is worked through a slice at a time:
// whatever the loop has to do besides (a termination signal's event, input,
// timers) comes between slices rather than after a backlog of any length.
// Make it on the main thread, with the application made; post and postAfter
// may then be called from any thread. Work still queued when it is destroyed
// (on the main thread) is dropped.
class MainSchedulerQt final : public MainScheduler {
public:
  // How long posted work may hold the event loop at a stretch (once begun,
  // an item always finishes).
  static constexpr std::chrono::milliseconds slice{5};

  MainSchedulerQt();
  ~MainSchedulerQt() override;

  void post(std::function<void()> work) override;
  ScheduledWork postAfter(std::chrono::milliseconds delay, std::function<void()> work) override;

private:
  struct Queue;
  // On the main thread: runs the queued work for up to a slice.
  void drain();
  void postDrain();

  std::unique_ptr<QObject> context_;
  std::unique_ptr<Queue> queue_;
};

}  // namespace zelvo

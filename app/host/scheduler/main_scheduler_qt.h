#pragma once

#include "core/session/main_scheduler.h"

#include <memory>

class QObject;

namespace zelvo {

// The main thread of the Qt application as the scheduler: work is queued to
// an object of the main thread, delays are precise single-shot timers there.
// Make it on the main thread, with the application made; post and postAfter
// may then be called from any thread. Work still queued when it is destroyed
// (on the main thread) is dropped.
class MainSchedulerQt final : public MainScheduler {
public:
  MainSchedulerQt();
  ~MainSchedulerQt() override;

  void post(std::function<void()> work) override;
  ScheduledWork postAfter(std::chrono::milliseconds delay, std::function<void()> work) override;

private:
  std::unique_ptr<QObject> context_;
};

}  // namespace zelvo

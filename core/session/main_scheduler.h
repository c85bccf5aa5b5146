#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace zelvo {

// A handle on one delayed work item. Copies share the same item; dropping
// every copy leaves the item scheduled. cancel() may come from any thread:
// on the main thread it is exact (the work has either run or never will).
class ScheduledWork {
public:
  // A handle on nothing: never pending, cancel() does nothing.
  ScheduledWork() = default;

  // For schedulers: a handle on a new item waiting for its time.
  static ScheduledWork pending() { return ScheduledWork(std::make_shared<std::atomic<Status>>(Status::waiting)); }

  void cancel() {
    if (status_) {
      auto expected = Status::waiting;
      status_->compare_exchange_strong(expected, Status::cancelled);
    }
  }

  // Scheduled, not yet started and not cancelled.
  bool isPending() const { return status_ && status_->load() == Status::waiting; }

  // For schedulers, when the item's time has come: true when it is to run
  // now (it is no longer pending then), false when it was cancelled.
  bool claimToRun() {
    auto expected = Status::waiting;
    return status_ && status_->compare_exchange_strong(expected, Status::started);
  }

private:
  enum class Status { waiting, cancelled, started };
  explicit ScheduledWork(std::shared_ptr<std::atomic<Status>> status) : status_(std::move(status)) {}

  std::shared_ptr<std::atomic<Status>> status_;
};

// Runs work on the main thread: the one place where the controller's state
// lives. post and postAfter are safe to call from any thread; the work always
// runs later, never inside the call, and posted items run in posting order.
class MainScheduler {
public:
  MainScheduler() = default;
  MainScheduler(const MainScheduler&) = delete;
  MainScheduler& operator=(const MainScheduler&) = delete;
  virtual ~MainScheduler() = default;

  virtual void post(std::function<void()> work) = 0;
  virtual ScheduledWork postAfter(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

}  // namespace zelvo

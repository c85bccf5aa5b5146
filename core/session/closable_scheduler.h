#pragma once

#include "core/session/main_scheduler.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace zelvo {

// A main scheduler in front of another, for work that may be dropped
// wholesale: once closed, work posted through it is not posted at all, and
// work it posted before does nothing when its turn comes. The application
// closes it as it quits, so that whatever a client's burst left queued on
// the main thread costs nothing then. Closing is for good. post, postAfter
// and close may be called from any thread.
class ClosableScheduler final : public MainScheduler {
public:
  explicit ClosableScheduler(std::shared_ptr<MainScheduler> main) : main_(std::move(main)) {}

  void post(std::function<void()> work) override {
    if (!closed_->load()) {
      main_->post(unlessClosed(std::move(work)));
    }
  }

  ScheduledWork postAfter(std::chrono::milliseconds delay, std::function<void()> work) override {
    if (closed_->load()) {
      return {};
    }
    return main_->postAfter(delay, unlessClosed(std::move(work)));
  }

  void close() { closed_->store(true); }
  bool closed() const { return closed_->load(); }

private:
  std::function<void()> unlessClosed(std::function<void()> work) const {
    return [closed = closed_, work = std::move(work)] {
      if (!closed->load()) {
        work();
      }
    };
  }

  std::shared_ptr<MainScheduler> main_;
  // Shared with the work in flight, which may outlive this.
  std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace zelvo

#pragma once

#include "core/session/main_scheduler.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace zelvo {

// A main thread that the test drives: posted work waits until runPending()
// or advance(), delayed work until advance() has moved the fake clock to its
// time. Work may be posted from any thread; it runs on the thread that calls
// runPending() or advance(), one item at a time, outside the lock (so work
// may post more work).
class FakeMainScheduler final : public MainScheduler {
public:
  using Duration = std::chrono::milliseconds;

  void post(std::function<void()> work) override {
    std::lock_guard guard(lock_);
    ++postCount_;
    posted_.push_back(std::move(work));
  }

  ScheduledWork postAfter(Duration delay, std::function<void()> work) override {
    auto handle = ScheduledWork::pending();
    std::lock_guard guard(lock_);
    ++postAfterCount_;
    delays_.push_back(delay);
    timed_.push_back(Timed{now_ + std::max(delay, Duration::zero()), nextSequence_++, std::move(work), handle});
    return handle;
  }

  // Runs the posted work, including work posted meanwhile, until none is
  // left; the number of items run.
  std::size_t runPending() {
    std::size_t ran = 0;
    while (auto work = takePosted()) {
      work();
      ++ran;
    }
    return ran;
  }

  // Moves the clock forward by `by`: every delayed item due by then runs in
  // time order (ties in posting order) with the clock at its time, and the
  // posted work runs before and after each of them.
  void advance(Duration by) {
    const Duration target = now() + by;
    runPending();
    while (auto due = takeDue(target)) {
      if (due->handle.claimToRun()) {
        due->work();
      }
      runPending();
    }
    std::lock_guard guard(lock_);
    now_ = std::max(now_, target);
  }

  // Time since this scheduler was made, as far as advance() has moved it.
  Duration now() const {
    std::lock_guard guard(lock_);
    return now_;
  }

  // Posted items not yet run, and delayed items neither run nor cancelled.
  std::size_t postedWaiting() const {
    std::lock_guard guard(lock_);
    return posted_.size();
  }
  std::size_t delayedWaiting() const {
    std::lock_guard guard(lock_);
    return static_cast<std::size_t>(
        std::count_if(timed_.begin(), timed_.end(), [](const Timed& timed) { return timed.handle.isPending(); }));
  }

  // Calls made so far, and the delays asked for, in order.
  std::size_t postCount() const {
    std::lock_guard guard(lock_);
    return postCount_;
  }
  std::size_t postAfterCount() const {
    std::lock_guard guard(lock_);
    return postAfterCount_;
  }
  std::vector<Duration> delays() const {
    std::lock_guard guard(lock_);
    return delays_;
  }

private:
  struct Timed {
    Duration due;
    std::uint64_t sequence = 0;
    std::function<void()> work;
    ScheduledWork handle;
  };

  std::function<void()> takePosted() {
    std::lock_guard guard(lock_);
    if (posted_.empty()) {
      return nullptr;
    }
    auto work = std::move(posted_.front());
    posted_.pop_front();
    return work;
  }

  std::optional<Timed> takeDue(Duration target) {
    std::lock_guard guard(lock_);
    auto earliest = std::min_element(timed_.begin(), timed_.end(), [](const Timed& a, const Timed& b) {
      return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
    });
    if (earliest == timed_.end() || earliest->due > target) {
      return std::nullopt;
    }
    Timed due = std::move(*earliest);
    timed_.erase(earliest);
    now_ = std::max(now_, due.due);
    return due;
  }

  mutable std::mutex lock_;
  Duration now_{0};
  std::deque<std::function<void()>> posted_;
  std::vector<Timed> timed_;
  std::uint64_t nextSequence_ = 0;
  std::size_t postCount_ = 0;
  std::size_t postAfterCount_ = 0;
  std::vector<Duration> delays_;
};

}  // namespace zelvo

#pragma once

#include "core/session/main_scheduler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zelvo {

// Requests of one kind, made on another thread, of which only the newest
// counts: a burst of them costs the main thread no more than its last one.
// One slot keeps the newest value and at most one hop to the main thread is
// outstanding for it. While the work that an earlier value started is still
// under way (`busy`), the newest waits in the slot until settled() says
// that work has ended.
//
// A session's end is marked on the requesting thread, in its own order
// (Inbox::cut): what that session left in the slot goes, and a hop posted
// before the mark does nothing, so that it never acts for the next session.
//
// `apply` and `busy` run on the main thread, never once this is gone; the
// inbox may outlive it.
template <typename T>
class LatestRequest {
  struct Slot {
    std::mutex lock;
    std::weak_ptr<MainScheduler> scheduler;
    LatestRequest* owner = nullptr;  // main thread: set and cleared there
    std::optional<T> newest;
    // Raised by each cut: hops of an earlier session do nothing.
    std::uint64_t session = 0;
    bool hopPosted = false;
    // Waits for settled(): the work of an earlier value is under way.
    bool parked = false;

    // With `lock` held.
    void postHop(const std::shared_ptr<Slot>& self) {
      auto main = scheduler.lock();
      if (!main) {
        return;
      }
      hopPosted = true;
      main->post([self, session = session] { self->take(session); });
    }

    // On the main thread.
    void take(std::uint64_t from) {
      std::optional<T> value;
      LatestRequest* target = nullptr;
      {
        std::lock_guard guard(lock);
        if (from != session) {
          return;
        }
        hopPosted = false;
        if (!owner || !newest) {
          return;
        }
        if (owner->busy_()) {
          parked = true;
          return;
        }
        value = std::exchange(newest, std::nullopt);
        target = owner;
      }
      target->apply_(std::move(*value));
    }
  };

public:
  // The requesting thread's side; copies share the slot.
  class Inbox {
  public:
    // The newest request; the older one still waiting is dropped.
    void offer(T value) const {
      // The request it replaces goes once the lock is let go.
      std::optional<T> replaced;
      std::lock_guard guard(slot_->lock);
      replaced = std::exchange(slot_->newest, std::move(value));
      if (!slot_->hopPosted && !slot_->parked) {
        slot_->postHop(slot_);
      }
    }
    // The session that made the requests so far has ended.
    void cut() const {
      std::lock_guard guard(slot_->lock);
      ++slot_->session;
      slot_->newest.reset();
      slot_->hopPosted = false;
      slot_->parked = false;
    }

  private:
    friend class LatestRequest;
    explicit Inbox(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    std::shared_ptr<Slot> slot_;
  };

  LatestRequest(
      const std::shared_ptr<MainScheduler>& scheduler, std::function<void(T)> apply,
      std::function<bool()> busy = [] { return false; })
      : apply_(std::move(apply)), busy_(std::move(busy)), slot_(std::make_shared<Slot>()) {
    slot_->scheduler = scheduler;
    slot_->owner = this;
  }
  ~LatestRequest() {
    std::lock_guard guard(slot_->lock);
    slot_->owner = nullptr;
    slot_->newest.reset();
  }
  LatestRequest(const LatestRequest&) = delete;
  LatestRequest& operator=(const LatestRequest&) = delete;

  Inbox inbox() const { return Inbox(slot_); }

  // Main thread: the work under way may have ended; a waiting request goes
  // on (on a later turn, so that the caller finishes first).
  void settled() {
    std::lock_guard guard(slot_->lock);
    if (slot_->parked && !busy_()) {
      slot_->parked = false;
      slot_->postHop(slot_);
    }
  }

private:
  std::function<void(T)> apply_;
  std::function<bool()> busy_;
  std::shared_ptr<Slot> slot_;
};

}  // namespace zelvo

#pragma once

#include <cstddef>
#include <deque>
#include <utility>

namespace zelvo {

struct BacklogLimits {
  std::size_t budget = 0;   // what ordinary items may hold together
  std::size_t reserve = 0;  // what reserved items may hold beyond that
};

// How an item claims room: within the budget, also from the reserve, or
// whatever the charge.
enum class BacklogAdmission { ordinary, reserved, always };

// Work that waits its turn, first in, first out, each item charged what it
// holds. What a peer sends is admitted while the charge stays within the
// budget; what would be lost if refused (a request, letting go of a key) may
// also use a reserve above it, so that a full backlog of one kind does not
// shut out the other; the owner's own work is always admitted. What does not
// fit is refused at once, never held. A plain value, used on one thread.
template <typename Item>
class BoundedBacklog {
public:
  using Limits = BacklogLimits;
  using Admission = BacklogAdmission;

  explicit BoundedBacklog(Limits limits) : limits_(limits) {}

  // Whether an item of this cost would be admitted now.
  bool fits(std::size_t cost, Admission admission) const {
    if (admission == Admission::always) {
      return true;
    }
    const std::size_t limit = limits_.budget + (admission == Admission::reserved ? limits_.reserve : std::size_t{0});
    return charged_ <= limit && cost <= limit - charged_;
  }

  // Queues the item when it fits; false (and the item dropped) when not.
  bool push(Item item, std::size_t cost, Admission admission) {
    if (!fits(cost, admission)) {
      return false;
    }
    charged_ += cost;
    entries_.push_back(Entry{std::move(item), cost});
    return true;
  }

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  // What the waiting items hold together.
  std::size_t charged() const { return charged_; }
  const Limits& limits() const { return limits_; }

  Item& front() { return entries_.front().item; }
  // The item `index` places from the front.
  const Item& at(std::size_t index) const { return entries_.at(index).item; }
  void pop_front() {
    charged_ -= entries_.front().cost;
    entries_.pop_front();
  }

  // Keeps, in order, the items for which keep(item) is true; the others go
  // (keep may act on them first).
  template <typename Keep>
  void retain(Keep&& keep) {
    std::deque<Entry> kept;
    for (Entry& entry : entries_) {
      if (keep(entry.item)) {
        kept.push_back(std::move(entry));
      } else {
        charged_ -= entry.cost;
      }
    }
    entries_ = std::move(kept);
  }

private:
  struct Entry {
    Item item;
    std::size_t cost = 0;
  };
  Limits limits_;
  std::deque<Entry> entries_;
  std::size_t charged_ = 0;
};

}  // namespace zelvo

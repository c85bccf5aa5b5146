#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_set>

namespace zelvo {

// The most recent identifiers seen, up to a capacity; older ones are
// forgotten. A plain value, confined to its owner's queue (the pipeline keeps
// one for Space requests, its dictations one for those they stopped).
template <typename Id, typename Hash = std::hash<Id>>
class RecentSet {
public:
  explicit RecentSet(int capacity) : capacity_(capacity) {}

  // False when the identifier is remembered; otherwise remembers it (dropping
  // the oldest beyond the capacity) and returns true.
  bool insert(const Id& id) {
    if (seen_.contains(id)) {
      return false;
    }
    seen_.insert(id);
    order_.push_back(id);
    while (!order_.empty() && order_.size() > static_cast<std::size_t>(capacity_ < 0 ? 0 : capacity_)) {
      seen_.erase(order_.front());
      order_.pop_front();
    }
    return true;
  }

  bool contains(const Id& id) const { return seen_.contains(id); }

  void clear() {
    order_.clear();
    seen_.clear();
  }

  int capacity() const { return capacity_; }
  std::size_t size() const { return order_.size(); }

private:
  std::deque<Id> order_;  // oldest first
  std::unordered_set<Id, Hash> seen_;
  int capacity_;
};

using RecentIDs = RecentSet<std::uint64_t>;

}  // namespace zelvo

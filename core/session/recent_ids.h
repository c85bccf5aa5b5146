#pragma once

#include <cstdint>
#include <deque>
#include <unordered_set>

namespace zelvo {

// The most recent identifiers seen, up to a capacity; older ones are
// forgotten. A plain value, confined to its owner's queue (the pipeline keeps
// one for Space requests).
class RecentIDs {
public:
  explicit RecentIDs(int capacity);

  // False when the identifier is remembered; otherwise remembers it (dropping
  // the oldest beyond the capacity) and returns true.
  bool insert(std::uint64_t id);

  int capacity() const { return capacity_; }
  std::size_t size() const { return order_.size(); }

private:
  std::deque<std::uint64_t> order_;  // oldest first
  std::unordered_set<std::uint64_t> seen_;
  int capacity_;
};

}  // namespace zelvo

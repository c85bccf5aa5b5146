#include "core/session/recent_ids.h"

namespace zelvo {

RecentIDs::RecentIDs(int capacity) : capacity_(capacity) {}

bool RecentIDs::insert(std::uint64_t id) {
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

}  // namespace zelvo

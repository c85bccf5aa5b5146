#include "core/session/live_compositions.h"

#include <algorithm>

namespace zelvo {

LiveCompositions::LiveCompositions(std::size_t capacity, int stoppedMemory)
    : capacity_(std::max<std::size_t>(capacity, 1)), stopped_(stoppedMemory) {
  entries_.reserve(capacity_);
}

LiveCompositions::Entry* LiveCompositions::open(const Uuid& id, std::int32_t pid, std::optional<Uuid>& abandoned) {
  abandoned.reset();
  if (stopped_.contains(id)) {
    return nullptr;
  }
  const auto found =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.composition.id() == id; });
  if (found != entries_.end()) {
    std::rotate(found, found + 1, entries_.end());
    return &entries_.back();
  }
  if (entries_.size() >= capacity_) {
    abandoned = entries_.front().composition.id();
    stopped_.insert(*abandoned);
    entries_.erase(entries_.begin());
  }
  entries_.push_back(Entry{LiveComposition(id), pid});
  return &entries_.back();
}

void LiveCompositions::reset() {
  entries_.clear();
  stopped_.clear();
}

void LiveCompositions::erase(const Uuid& id) {
  std::erase_if(entries_, [&](const Entry& entry) { return entry.composition.id() == id; });
}

}  // namespace zelvo

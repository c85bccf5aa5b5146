#include "core/session/live_compositions.h"

#include <algorithm>

namespace zelvo {

LiveCompositions::LiveCompositions(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {
  entries_.reserve(capacity_);
}

LiveCompositions::Entry& LiveCompositions::open(const Uuid& id, std::int32_t pid, std::optional<Uuid>& abandoned) {
  abandoned.reset();
  const auto found =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.composition.id() == id; });
  if (found != entries_.end()) {
    std::rotate(found, found + 1, entries_.end());
    return entries_.back();
  }
  if (entries_.size() >= capacity_) {
    abandoned = entries_.front().composition.id();
    entries_.erase(entries_.begin());
  }
  entries_.push_back(Entry{LiveComposition(id), pid});
  return entries_.back();
}

void LiveCompositions::erase(const Uuid& id) {
  std::erase_if(entries_, [&](const Entry& entry) { return entry.composition.id() == id; });
}

}  // namespace zelvo

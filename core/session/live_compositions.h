#pragma once

#include "core/protocol/uuid.h"
#include "core/session/live_composition.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zelvo {

// The live dictations of a session, each with the process that was in front
// when it began. A phone dictates one text at a time, so only a few are
// kept: beginning one beyond the capacity abandons the one that has gone
// longest without a message, so that a client cannot grow the table by
// beginning dictations it never ends. A plain value, confined to its owner's
// queue.
class LiveCompositions {
public:
  struct Entry {
    LiveComposition composition;
    std::int32_t pid = 0;
  };

  explicit LiveCompositions(std::size_t capacity);

  // The entry for `id`, begun with `pid` when there is none; either way now
  // the most recently used. When beginning it took the place of another,
  // that one's id is put in `abandoned`. The reference holds until the next
  // call.
  Entry& open(const Uuid& id, std::int32_t pid, std::optional<Uuid>& abandoned);
  void erase(const Uuid& id);
  void clear() { entries_.clear(); }

  std::size_t size() const { return entries_.size(); }
  std::size_t capacity() const { return capacity_; }

private:
  std::vector<Entry> entries_;  // least recently used first
  std::size_t capacity_;
};

}  // namespace zelvo

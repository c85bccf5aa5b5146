#pragma once

#include "core/protocol/uuid.h"
#include "core/session/live_composition.h"
#include "core/session/recent_ids.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zelvo {

// The live dictations of a session, each with the process that was in front
// when it began. A phone dictates one text at a time, so only a few are
// kept: beginning one beyond the capacity abandons the one that has gone
// longest without a message, so that a client cannot grow the table by
// beginning dictations it never ends. One so abandoned has been told to stop
// and stays stopped: a later message for it must not type its transcript a
// second time. A plain value, confined to its owner's queue.
class LiveCompositions {
public:
  struct Entry {
    LiveComposition composition;
    std::int32_t pid = 0;
  };

  // Up to `capacity` live, and the `stoppedMemory` abandoned last kept
  // stopped.
  LiveCompositions(std::size_t capacity, int stoppedMemory);

  // The entry for `id`, begun with `pid` when there is none; either way now
  // the most recently used. When beginning it took the place of another,
  // that one's id is put in `abandoned`. Nothing for an id abandoned so,
  // while it is remembered. The pointer holds until the next call.
  Entry* open(const Uuid& id, std::int32_t pid, std::optional<Uuid>& abandoned);
  void erase(const Uuid& id);
  // The live ones go; those stopped stay stopped.
  void clear() { entries_.clear(); }
  // Everything goes, the stopped ones too: for another session.
  void reset();

  std::size_t size() const { return entries_.size(); }
  std::size_t capacity() const { return capacity_; }

private:
  std::vector<Entry> entries_;  // least recently used first
  std::size_t capacity_;
  RecentSet<Uuid> stopped_;
};

}  // namespace zelvo

#include "core/link/admission_slots.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

namespace zelvo {

struct AdmissionSlots::Slot::State {
  struct Holder {
    std::uint64_t id = 0;
    Eviction eviction;
  };
  std::mutex mutex;
  // Oldest first.
  std::list<Holder> holders;
  std::uint64_t nextID = 1;

  // The holder's eviction may own what owns its slot: it is destroyed by
  // the caller, outside the lock.
  Holder take(std::uint64_t id) {
    std::lock_guard lock(mutex);
    auto found = std::find_if(holders.begin(), holders.end(), [id](const Holder& holder) { return holder.id == id; });
    if (found == holders.end()) {
      return {};
    }
    auto taken = std::move(*found);
    holders.erase(found);
    return taken;
  }
};

AdmissionSlots::Slot& AdmissionSlots::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    id_ = other.id_;
  }
  return *this;
}

void AdmissionSlots::Slot::setEviction(Eviction eviction) {
  if (!state_) {
    return;
  }
  std::lock_guard lock(state_->mutex);
  for (auto& holder : state_->holders) {
    if (holder.id == id_) {
      holder.eviction = std::move(eviction);
      return;
    }
  }
}

void AdmissionSlots::Slot::release() {
  if (state_) {
    auto gone = state_->take(id_);
    state_.reset();
  }
}

AdmissionSlots::AdmissionSlots(std::size_t capacity) : capacity_(capacity), state_(std::make_shared<Slot::State>()) {}

std::size_t AdmissionSlots::inUse() const {
  std::lock_guard lock(state_->mutex);
  return state_->holders.size();
}

std::optional<AdmissionSlots::Slot> AdmissionSlots::tryAcquire() {
  std::vector<Slot::State::Holder> candidates;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->holders.size() >= capacity_) {
      for (const auto& holder : state_->holders) {
        if (holder.eviction) {
          candidates.push_back(holder);
        }
      }
    }
  }
  // Evictions end links, whose ends release slots: run without the lock.
  for (const auto& candidate : candidates) {
    if (candidate.eviction()) {
      auto evicted = state_->take(candidate.id);
      break;
    }
  }
  std::lock_guard lock(state_->mutex);
  if (state_->holders.size() >= capacity_) {
    return std::nullopt;
  }
  const auto id = state_->nextID++;
  state_->holders.push_back({id, nullptr});
  return Slot(state_, id);
}

}  // namespace zelvo

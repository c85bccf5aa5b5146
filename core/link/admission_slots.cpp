#include "core/link/admission_slots.h"

namespace zelvo {

AdmissionSlots::Slot& AdmissionSlots::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void AdmissionSlots::Slot::release() {
  if (state_) {
    state_->fetch_sub(1);
    state_.reset();
  }
}

std::optional<AdmissionSlots::Slot> AdmissionSlots::tryAcquire() {
  auto current = inUse_->load();
  do {
    if (current >= capacity_) {
      return std::nullopt;
    }
  } while (!inUse_->compare_exchange_weak(current, current + 1));
  return Slot(inUse_);
}

}  // namespace zelvo

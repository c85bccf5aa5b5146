#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace zelvo {

// A bounded count of things in progress (connections still handshaking,
// relay pipes not yet authenticated). A Slot is held while the thing is in
// progress and gives its place back when destroyed; slots may outlive the
// counter and may be released on any thread.
class AdmissionSlots {
public:
  class Slot {
  public:
    Slot() = default;
    Slot(Slot&& other) noexcept : state_(std::move(other.state_)) {}
    Slot& operator=(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { release(); }

    void release();
    bool isHeld() const { return state_ != nullptr; }

  private:
    friend class AdmissionSlots;
    explicit Slot(std::shared_ptr<std::atomic<std::size_t>> state) : state_(std::move(state)) {}
    std::shared_ptr<std::atomic<std::size_t>> state_;
  };

  explicit AdmissionSlots(std::size_t capacity)
      : capacity_(capacity), inUse_(std::make_shared<std::atomic<std::size_t>>(0)) {}

  // A slot, or nothing when all are taken.
  std::optional<Slot> tryAcquire();
  std::size_t inUse() const { return inUse_->load(); }
  std::size_t capacity() const { return capacity_; }

private:
  std::size_t capacity_;
  std::shared_ptr<std::atomic<std::size_t>> inUse_;
};

}  // namespace zelvo

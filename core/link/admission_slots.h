#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zelvo {

// A bounded set of things in progress (connections still handshaking, relay
// pipes not yet authenticated). A Slot is held while the thing is in
// progress and gives its place back when destroyed. At capacity a newcomer
// does not simply lose: the oldest holder that is still waiting for its
// hello is ended to make room, so idle connections cannot lock the owner
// out; only when every holder is past its hello is the newcomer refused.
// Acquired on the owner's queue (evictions run there, synchronously); slots
// may outlive the set and may be released on any thread.
class AdmissionSlots {
public:
  // Ends the holder if it is still waiting for its hello and says whether
  // it did. Called on the queue that acquires slots.
  using Eviction = std::function<bool()>;

  class Slot {
  public:
    Slot() = default;
    Slot(Slot&& other) noexcept : state_(std::move(other.state_)), id_(other.id_) {}
    Slot& operator=(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { release(); }

    // How to end this holder to make room; a holder without one is never
    // ended.
    void setEviction(Eviction eviction);
    void release();
    bool isHeld() const { return state_ != nullptr; }

  private:
    friend class AdmissionSlots;
    struct State;
    Slot(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    std::shared_ptr<State> state_;
    std::uint64_t id_ = 0;
  };

  explicit AdmissionSlots(std::size_t capacity);

  // A slot; at capacity, first ends the oldest holder still waiting for its
  // hello. Nothing when no holder could be ended.
  std::optional<Slot> tryAcquire();
  std::size_t inUse() const;
  std::size_t capacity() const { return capacity_; }

private:
  std::size_t capacity_;
  std::shared_ptr<Slot::State> state_;
};

}  // namespace zelvo

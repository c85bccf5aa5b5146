#pragma once

#include <cstdint>
#include <mutex>

namespace zelvo {

// Stops typing at once when control ends, between two key events rather
// than after the step under way. Whoever ends control halts it on its own
// thread; the pipeline's queue resumes it once it has handled that end. A
// sink presses each key through unlessHalted, so that no key goes down once
// halt() has returned: halt waits, at most, for one key being sent.
class InjectionStop {
public:
  InjectionStop() = default;
  InjectionStop(const InjectionStop&) = delete;
  InjectionStop& operator=(const InjectionStop&) = delete;

  // Any thread. The number to resume with once this end is handled.
  std::uint64_t halt() {
    std::lock_guard guard(lock_);
    return ++halts_;
  }

  // The end numbered `handled` (and those before it) is over; a halt
  // made since stays.
  void resume(std::uint64_t handled) {
    std::lock_guard guard(lock_);
    if (handled > resumed_) {
      resumed_ = handled;
    }
  }

  bool halted() const {
    std::lock_guard guard(lock_);
    return halts_ > resumed_;
  }

  // Runs `press` unless halted; true when it ran.
  template <typename Press>
  bool unlessHalted(Press&& press) const {
    std::lock_guard guard(lock_);
    if (halts_ > resumed_) {
      return false;
    }
    press();
    return true;
  }

private:
  mutable std::mutex lock_;
  std::uint64_t halts_ = 0;
  std::uint64_t resumed_ = 0;
};

}  // namespace zelvo

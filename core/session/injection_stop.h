#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace zelvo {

// The one gate that every injection passes: typed text, keys, buttons,
// scrolls, dictation, desktop switches and the clipboard's paste. Whoever
// ends control (the allow switch, a blocked reason, the end of a session,
// the host's decision to end one, a configuration without a sink) halts it
// on its own thread; the pipeline's queue resumes it once it has handled
// that end. Every press goes down through unlessHalted, so that none goes
// down once halt() has returned: halt waits, at most, for one press being
// sent. Releases never pass the gate: what is held is always let go of.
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

  // The halts so far, or nothing while halted.
  std::optional<std::uint64_t> haltsWhileOpen() const {
    std::lock_guard guard(lock_);
    if (halts_ > resumed_) {
      return std::nullopt;
    }
    return halts_;
  }

  // Runs `press` unless halted or halted at all since `halts` were counted;
  // true when it ran.
  template <typename Press>
  bool unlessHaltedSince(std::uint64_t halts, Press&& press) const {
    std::lock_guard guard(lock_);
    if (halts_ != halts || halts_ > resumed_) {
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

// A press asked for now and carried out later, elsewhere (the clipboard's
// paste, once its picture is decoded): it goes down only while control has
// not ended since it was asked for, even when control came back meanwhile.
class InjectionTicket {
public:
  // Nothing while `stop` is halted.
  static std::optional<InjectionTicket> take(std::shared_ptr<const InjectionStop> stop) {
    const std::optional<std::uint64_t> halts = stop->haltsWhileOpen();
    if (!halts) {
      return std::nullopt;
    }
    return InjectionTicket(std::move(stop), *halts);
  }

  // Any thread. Runs `press` under the stop's rule; true when it ran.
  template <typename Press>
  bool press(Press&& press) const {
    return stop_->unlessHaltedSince(halts_, std::forward<Press>(press));
  }

private:
  InjectionTicket(std::shared_ptr<const InjectionStop> stop, std::uint64_t halts)
      : stop_(std::move(stop)), halts_(halts) {}

  std::shared_ptr<const InjectionStop> stop_;
  std::uint64_t halts_ = 0;
};

}  // namespace zelvo

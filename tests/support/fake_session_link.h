#pragma once

#include "core/session/session_link.h"
#include "tests/support/control_cases.h"

#include <mutex>
#include <vector>

namespace zelvo {

// A session link that records what is sent and closed through it. Any thread.
class FakeSessionLink final : public SessionLink {
public:
  void send(WireMessage message) override {
    std::lock_guard guard(lock_);
    sent_.push_back(std::move(message));
  }
  void close(CloseReason reason) override {
    std::lock_guard guard(lock_);
    closes_.push_back(reason);
  }

  std::vector<WireMessage> sent() const {
    std::lock_guard guard(lock_);
    return sent_;
  }
  std::vector<ControlMessage> controls() const {
    std::vector<ControlMessage> found;
    for (const WireMessage& message : sent()) {
      if (const auto* control = std::get_if<ControlMessage>(&message)) {
        found.push_back(*control);
      }
    }
    return found;
  }
  // The control messages of one case, in order.
  template <typename Case>
  std::vector<Case> controlsOf() const {
    return casesOf<Case>(controls());
  }
  std::vector<VideoPacket> videos() const {
    std::vector<VideoPacket> found;
    for (const WireMessage& message : sent()) {
      if (const auto* video = std::get_if<VideoPacket>(&message)) {
        found.push_back(*video);
      }
    }
    return found;
  }
  std::vector<CloseReason> closes() const {
    std::lock_guard guard(lock_);
    return closes_;
  }
  void clear() {
    std::lock_guard guard(lock_);
    sent_.clear();
    closes_.clear();
  }

private:
  mutable std::mutex lock_;
  std::vector<WireMessage> sent_;
  std::vector<CloseReason> closes_;
};

}  // namespace zelvo

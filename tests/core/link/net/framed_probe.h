/*
 * Collects a connection's ready, frame and close events under one mutex and lets another thread
 * block until they meet a condition. The callbacks that attach installs add to the counter and
 * lists and then signal; the waits test that same state, and the getters return copies of it.
 * Nothing is removed, so a wait also sees events that came before it began.
 */
#pragma once

#include "core/link/framed_connection.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace zelvo {

// Records a framed connection's events as they arrive on its queue, for a
// test thread to wait on.
class FramedProbe {
public:
  void attach(FramedConnection& framed) {
    // The callbacks hold a bare pointer to this probe, so it must outlive their use.
    framed.onReady = [this] { change([&] { ++readies_; }); };
    framed.onFrame = [this](Bytes frame) { change([&] { frames_.push_back(std::move(frame)); }); };
    framed.onClosed = [this](std::optional<LinkError> error) { change([&] { closes_.push_back(std::move(error)); }); };
  }

  // Waits until the predicate over (readies, frames, closes) holds.
  bool waitUntil(const std::function<bool(int, const std::vector<Bytes>&,
                                          const std::vector<std::optional<LinkError>>&)>& predicate,
                 std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    // The predicate runs with mutex_ held and must use its arguments: calling frames() or closes()
    // inside it would lock the same mutex twice.
    return changed_.wait_for(lock, limit, [&] { return predicate(readies_, frames_, closes_); });
  }
  bool waitReady() {
    return waitUntil([](int readies, auto&, auto&) { return readies > 0; });
  }
  bool waitFrames(std::size_t count) {
    return waitUntil([count](int, auto& frames, auto&) { return frames.size() >= count; });
  }
  bool waitClosed() {
    return waitUntil([](int, auto&, auto& closes) { return !closes.empty(); });
  }

  int readies() {
    std::lock_guard lock(mutex_);
    return readies_;
  }
  std::vector<Bytes> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::vector<std::optional<LinkError>> closes() {
    std::lock_guard lock(mutex_);
    return closes_;
  }

private:
  template <typename F>
  void change(F&& update) {
    {
      std::lock_guard lock(mutex_);
      update();
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int readies_ = 0;
  std::vector<Bytes> frames_;
  std::vector<std::optional<LinkError>> closes_;
};

}  // namespace zelvo

#pragma once

// Work handed to another thread through a channel that ThreadSanitizer cannot
// see into: Qt's event queue, whose locks are futexes inside an uninstrumented
// library. The wrapper tells the sanitizer what the queue guarantees, that
// everything the sender did before posting happens before the work runs, so
// that a real race between the two threads is still reported. Without the
// sanitizer it is the work alone.

#include <memory>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define ZELVO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZELVO_THREAD_SANITIZER 1
#endif
#endif

#ifdef ZELVO_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace zelvo {

#ifdef ZELVO_THREAD_SANITIZER

// Released by the sender each time it is copied or moved, so the last release
// comes after the work is in the queue's storage; acquired by the receiver
// before the work runs or is destroyed. Each hand-off has its own address, so
// one hand-off orders nothing else.
class HandoffMark {
public:
  HandoffMark() : sync_(std::make_shared<char>()) { __tsan_release(sync_.get()); }
  HandoffMark(const HandoffMark& other) : sync_(other.sync_) { __tsan_release(sync_.get()); }
  // Copied, not taken: the source still acquires when it goes.
  HandoffMark(HandoffMark&& other) noexcept : sync_(other.sync_) { __tsan_release(sync_.get()); }
  HandoffMark& operator=(const HandoffMark&) = delete;
  HandoffMark& operator=(HandoffMark&&) = delete;
  ~HandoffMark() { __tsan_acquire(sync_.get()); }

  void take() const { __tsan_acquire(sync_.get()); }

private:
  std::shared_ptr<char> sync_;
};

#else

class HandoffMark {
public:
  void take() const {}
};

#endif

// `work`, to be posted to another thread through such a channel.
template <typename Work>
class HandedOff {
public:
  explicit HandedOff(Work work) : work_(std::move(work)) {}

  template <typename... Args>
  decltype(auto) operator()(Args&&... args) {
    mark_.take();
    return work_(std::forward<Args>(args)...);
  }

private:
  Work work_;
  // Last: made after the work is in place, and gone before it goes.
  [[no_unique_address]] HandoffMark mark_;
};

template <typename Work>
HandedOff<std::decay_t<Work>> handedOff(Work&& work) {
  return HandedOff<std::decay_t<Work>>(std::forward<Work>(work));
}

}  // namespace zelvo

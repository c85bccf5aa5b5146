#pragma once

// Work handed to another thread through a channel that ThreadSanitizer cannot
// see into: Qt's event queue, whose locks are futexes inside an uninstrumented
// library. The wrapper tells the sanitizer what the queue guarantees, that
// everything the sender did before posting happens before the work runs, so
// that a real race between the two threads is still reported. Without the
// sanitizer it is the work alone.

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

// Released on its own address each time it is made, so the last release
// comes once the work is in the queue's storage, at the address the
// receiver acquires before the work runs. Released again once the work has
// run, since the queue may let the sender's thread destroy it; whichever
// thread destroys it acquires first. Nothing is read to find that address,
// and each hand-off has its own.
class HandoffMark {
public:
  HandoffMark() { __tsan_release(this); }
  HandoffMark(const HandoffMark&) { __tsan_release(this); }
  HandoffMark& operator=(const HandoffMark&) = delete;
  ~HandoffMark() { __tsan_acquire(this); }

  void take() { __tsan_acquire(this); }
  void giveBack() { __tsan_release(this); }
};

#else

class HandoffMark {
public:
  void take() {}
  void giveBack() {}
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
    const Ran ran{mark_};
    return work_(std::forward<Args>(args)...);
  }

private:
  struct Ran {
    HandoffMark& mark;
    ~Ran() { mark.giveBack(); }
  };

  Work work_;
  // Last: made after the work is in place, and gone before it goes.
  [[no_unique_address]] HandoffMark mark_;
};

template <typename Work>
HandedOff<std::decay_t<Work>> handedOff(Work&& work) {
  return HandedOff<std::decay_t<Work>>(std::forward<Work>(work));
}

}  // namespace zelvo

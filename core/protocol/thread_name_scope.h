#pragma once

#include <pthread.h>

namespace zelvo {

// Gives the calling thread another name for this scope's life and then
// restores its own. A new thread starts with its creator's name, so threads
// that a library starts meanwhile (x265's pool, swscale's slices, which offer
// no way to name them) are named for what they do rather than for the queue
// that happened to create them. Used on one thread.
class ThreadNameScope {
public:
  // At most 15 characters; a longer name is refused and nothing changes.
  explicit ThreadNameScope(const char* name) {
    restore_ = pthread_getname_np(pthread_self(), previous_, sizeof previous_) == 0 &&
               pthread_setname_np(pthread_self(), name) == 0;
  }
  ~ThreadNameScope() {
    if (restore_) {
      pthread_setname_np(pthread_self(), previous_);
    }
  }
  ThreadNameScope(const ThreadNameScope&) = delete;
  ThreadNameScope& operator=(const ThreadNameScope&) = delete;

private:
  char previous_[16] = {};
  bool restore_ = false;
};

}  // namespace zelvo

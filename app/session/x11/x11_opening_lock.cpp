/*
 * Gives every caller the same process-wide mutex, built on first use.
 */
#include "app/session/x11/x11_opening_lock.h"

namespace zelvo {

std::mutex& x11OpeningLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace zelvo

/*
 * Remembers the last network signature and compares each new one with it.
 */
#include "app/host/network/network_change.h"

namespace zelvo {

bool NetworkChange::observe(const std::string& signature) {
  const bool changed = last_.has_value() && *last_ != signature;
  last_ = signature;
  return changed;
}

}  // namespace zelvo

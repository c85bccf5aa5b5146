/*
 * Moves the gate's revision, acknowledgement and sequence, on which accept() decides for each
 * event.
 */
#include "core/session/input_gate.h"

namespace zelvo {

void InputGate::restart(std::uint64_t value) {
  revision = value;
  acknowledgedRevision.reset();
  lastSequence.reset();
}

bool InputGate::advance(std::uint64_t value) {
  if (value <= revision) {
    return false;
  }
  // The older acknowledgement stays but no longer matches, so the gate is shut until acknowledge()
  // names this value.
  revision = value;
  return true;
}

void InputGate::acknowledge(std::uint64_t value) {
  if (value == revision) {
    acknowledgedRevision = value;
  }
}

bool InputGate::accept(std::uint64_t eventRevision, std::uint64_t sequence) {
  if (!isOpen() || eventRevision != revision) {
    return false;
  }
  if (lastSequence && *lastSequence >= sequence) {
    return false;
  }
  lastSequence = sequence;
  return true;
}

}  // namespace zelvo

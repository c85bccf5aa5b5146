#pragma once

#include "core/protocol/control_message.h"

#include <string>

namespace zelvo {

// The process's one JSON encoder for control messages: compact output, byte
// strings as standard base64, NaN and infinities refused. It holds no mutable
// state, so every link queue uses the shared instance without a lock.
class ControlMessageEncoder {
public:
  // Created on first use; thread-safe.
  static const ControlMessageEncoder& shared();

  // The message's JSON text. Throws JsonError (invalidValue) when a number in
  // it is NaN or infinite.
  std::string encode(const ControlMessage& message) const;

private:
  ControlMessageEncoder() = default;
};

}  // namespace zelvo

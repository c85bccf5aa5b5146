#pragma once

#include "core/protocol/control_message.h"

#include <string_view>

namespace zelvo {

// The process's one JSON decoder for control messages: strict JSON, the
// single-key form, unknown keys ignored. It holds no mutable state, so every
// link queue uses the shared instance without a lock.
class ControlMessageDecoder {
public:
  // Created on first use; thread-safe.
  static const ControlMessageDecoder& shared();

  // Reads one message from its JSON text; throws JsonError for anything that
  // is not exactly one control message.
  ControlMessage decode(std::string_view text) const;

private:
  ControlMessageDecoder() = default;
};

}  // namespace zelvo

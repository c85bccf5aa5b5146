/*
 * Passes the message to the generic encodeJson, which deduces its type, through one function-local
 * static instance.
 */
#include "core/protocol/control_message_encoder.h"

#include "core/protocol/json_coder.h"

namespace zelvo {

const ControlMessageEncoder& ControlMessageEncoder::shared() {
  static const ControlMessageEncoder encoder;
  return encoder;
}

std::string ControlMessageEncoder::encode(const ControlMessage& message) const { return encodeJson(message); }

}  // namespace zelvo

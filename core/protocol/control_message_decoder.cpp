/*
 * Passes the text to the generic decodeJson, which is given ControlMessage as its type, through
 * one function-local static instance.
 */
#include "core/protocol/control_message_decoder.h"

#include "core/protocol/json_coder.h"

namespace zelvo {

const ControlMessageDecoder& ControlMessageDecoder::shared() {
  static const ControlMessageDecoder decoder;
  return decoder;
}

ControlMessage ControlMessageDecoder::decode(std::string_view text) const { return decodeJson<ControlMessage>(text); }

}  // namespace zelvo

#pragma once

#include "core/protocol/control_message.h"

#include <variant>
#include <vector>

namespace zelvo {

// The control messages of one case among the given ones, in order.
template <typename Case>
std::vector<Case> casesOf(const std::vector<ControlMessage>& messages) {
  std::vector<Case> found;
  for (const ControlMessage& message : messages) {
    const control::ControlMessageCases& cases = message;
    if (const auto* payload = std::get_if<Case>(&cases)) found.push_back(*payload);
  }
  return found;
}

}  // namespace zelvo

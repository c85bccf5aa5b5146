#pragma once

#include "core/protocol/input_action.h"
#include "core/protocol/vocabulary.h"

#include <string>

namespace zelvo {

// Where admitted client input is carried out. Called only on
// "zelvo.pipeline"; an implementation may pause that queue between events.
class InputSink {
public:
  InputSink() = default;
  InputSink(const InputSink&) = delete;
  InputSink& operator=(const InputSink&) = delete;
  virtual ~InputSink() = default;

  virtual void handle(const InputAction& action) = 0;
  virtual void insertText(const std::string& text) = 0;
  // True when events were posted.
  virtual bool switchSpace(SpaceDirection direction) = 0;
};

}  // namespace zelvo

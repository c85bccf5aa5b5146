#pragma once

#include "core/protocol/input_action.h"
#include "core/protocol/vocabulary.h"
#include "core/session/injection_stop.h"

#include <string>
#include <string_view>
#include <variant>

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
  // As insertText, but no key goes down once `stop` is halted: the rest of
  // the text is dropped. A sink that does not pause between keys may look
  // only before it starts.
  virtual void insertTextUntil(const std::string& text, const InjectionStop& stop) {
    if (!stop.halted()) {
      insertText(text);
    }
  }
  // As insertTextUntil, for one piece of a longer text whose rest, not typed
  // by this call, is `following`: a sink may prepare for it (lend keys for
  // the characters ahead) in the same go.
  virtual void insertTextAhead(const std::string& text, std::string_view /*following*/, const InjectionStop& stop) {
    insertTextUntil(text, stop);
  }
  // True when events were posted.
  virtual bool switchSpace(SpaceDirection direction) = 0;

  // As handle and switchSpace, but nothing goes down once `stop` is
  // halted; a release always goes through. A sink that does not pause
  // between events may look only before it starts.
  virtual void handleUntil(const InputAction& action, const InjectionStop& stop) {
    if (onlyReleases(action) || !stop.halted()) {
      handle(action);
    }
  }
  virtual bool switchSpaceUntil(SpaceDirection direction, const InjectionStop& stop) {
    return !stop.halted() && switchSpace(direction);
  }

  // A key or button let go of, or everything.
  static bool onlyReleases(const InputAction& action) {
    if (std::holds_alternative<InputAction::ReleaseAll>(action)) {
      return true;
    }
    if (const auto* key = std::get_if<InputAction::Key>(&action)) {
      return !key->down;
    }
    const auto* button = std::get_if<InputAction::Button>(&action);
    return button != nullptr && !button->down;
  }
};

}  // namespace zelvo

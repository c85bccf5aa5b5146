#pragma once

#include "core/session/input_sink.h"

#include <mutex>
#include <string>
#include <vector>

namespace zelvo {

// Records the input it is given. Called on "zelvo.pipeline"; read from the
// test thread.
class FakeInputSink final : public InputSink {
public:
  void handle(const InputAction& action) override {
    std::lock_guard guard(lock_);
    actions_.push_back(action);
  }
  void insertText(const std::string& text) override {
    std::lock_guard guard(lock_);
    texts_.push_back(text);
  }
  bool switchSpace(SpaceDirection direction) override {
    std::lock_guard guard(lock_);
    spaces_.push_back(direction);
    return true;
  }

  std::vector<InputAction> actions() const {
    std::lock_guard guard(lock_);
    return actions_;
  }
  std::vector<std::string> texts() const {
    std::lock_guard guard(lock_);
    return texts_;
  }
  std::vector<SpaceDirection> spaces() const {
    std::lock_guard guard(lock_);
    return spaces_;
  }

private:
  mutable std::mutex lock_;
  std::vector<InputAction> actions_;
  std::vector<std::string> texts_;
  std::vector<SpaceDirection> spaces_;
};

}  // namespace zelvo

#pragma once

#include "core/session/input_sink.h"
#include "tests/app/session/pipeline/pipeline_harness.h"

#include <atomic>
#include <chrono>
#include <string>

namespace zelvo {

// A sink whose typing takes the time a real keyboard's does (3 ms a key) on
// the harness's clock, so that a long text is typed over many slices and
// what comes behind it waits; it counts the characters it was given.
class KeyboardPacedSink final : public InputSink {
public:
  explicit KeyboardPacedSink(PipelineHarness& harness) : harness_(harness) {}

  void handle(const InputAction&) override {}
  void insertText(const std::string& text) override {
    typed_ += text.size();
    harness_.advanceClock(std::chrono::microseconds(3000) * text.size());
  }
  bool switchSpace(SpaceDirection) override { return true; }

  std::size_t typedBytes() const { return typed_.load(); }

private:
  PipelineHarness& harness_;
  std::atomic<std::size_t> typed_{0};
};

}  // namespace zelvo

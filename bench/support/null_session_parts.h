#pragma once

#include "core/session/frame_source.h"
#include "core/session/input_sink.h"

#include <benchmark/benchmark.h>

#include <string>

namespace zelvo::bench {

// A display that never delivers a frame, for benchmarks of the pipeline's
// other work.
class NullSource final : public FrameSource {
public:
  explicit NullSource(PixelSize size) : size_(size) {}
  DisplayInfo info() const override {
    return {1,
            "Bench",
            Rect{0, 0, size_.width, size_.height},
            static_cast<std::int64_t>(size_.width),
            static_cast<std::int64_t>(size_.height),
            std::nullopt};
  }
  PixelSize outputSize() const override { return size_; }
  void start(FrameHandler, StartCompletion completion) override { completion(StartResult::started()); }
  void stop() override {}
  bool setRegion(std::optional<Rect>, RegionCompletion) override { return false; }
  bool setAudio(AudioHandler, AudioStateHandler) override { return false; }

private:
  PixelSize size_;
};

// Takes every input event and does nothing with it.
class NullSink final : public InputSink {
public:
  void handle(const InputAction& action) override { benchmark::DoNotOptimize(&action); }
  void insertText(const std::string& text) override { benchmark::DoNotOptimize(text.data()); }
  bool switchSpace(SpaceDirection) override { return false; }
};

}  // namespace zelvo::bench

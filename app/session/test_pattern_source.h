#pragma once

#include "core/protocol/serial_queue.h"
#include "core/session/frame_source.h"
#include "core/session/input_sink.h"
#include "core/session/plane_geometry.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zelvo {

// A stand-in for both capture and input injection, for tests and
// demonstrations: it draws a moving test picture (gradients, a moving bar,
// the frame number, its clicks and typed text) at its output size, 30 times a
// second, on its own queue "zelvo.capture", and it records the input it is
// given on a 1280 x 800 canvas. Every operation takes one lock, so it may be
// called from any thread. Make it with std::make_shared: its timer holds it
// weakly.
class TestPatternSource final : public FrameSource,
                                public InputSink,
                                public std::enable_shared_from_this<TestPatternSource> {
public:
  struct Click {
    Point at;
    std::chrono::steady_clock::time_point time;
    bool right = false;
  };

  static constexpr double canvasWidth = 1280;
  static constexpr double canvasHeight = 800;
  static constexpr std::chrono::nanoseconds frameInterval{33'333'333};
  static constexpr std::size_t keptClicks = 8;
  static constexpr std::size_t keptCharacters = 60;

  TestPatternSource(DisplayInfo info, PixelSize outputSize);
  ~TestPatternSource() override;

  // FrameSource
  DisplayInfo info() const override { return info_; }
  PixelSize outputSize() const override { return outputSize_; }
  void start(FrameHandler onFrame, StartCompletion completion) override;
  void stop() override;
  bool setRegion(std::optional<Rect> region, RegionCompletion completion) override;
  using FrameSource::setAudio;
  bool setAudio(AudioHandler handler, AudioStateHandler onState) override;

  // InputSink
  void handle(const InputAction& action) override;
  void insertText(const std::string& text) override;
  bool switchSpace(SpaceDirection direction) override;

  // Draws the next picture, as the timer does.
  PixelBufferRef renderFrame();

  // What it was given, in order.
  std::vector<InputAction> handledActions() const;
  std::vector<std::string> insertedTexts() const;
  std::vector<SpaceDirection> spaceSwitches() const;
  // Its picture's state.
  Point cursor() const;
  bool buttonDown() const;
  std::vector<Click> clicks() const;
  std::string typed() const;
  double scrollY() const;
  std::uint64_t framesDrawn() const;
  bool isRunning() const;

private:
  void tick();
  void scheduleTick();

  const DisplayInfo info_;
  const PixelSize outputSize_;

  mutable std::mutex lock_;
  Point cursor_{canvasWidth / 2, canvasHeight / 2};
  bool buttonDown_ = false;
  std::vector<Click> clicks_;
  std::string typed_;
  double scrollY_ = 0;
  SerialQueue::DelayedWork timer_;
  bool running_ = false;
  std::unique_ptr<PixelBufferPool> pool_;
  std::chrono::steady_clock::time_point start_;
  std::uint64_t frameNumber_ = 0;
  FrameHandler onFrame_;
  std::vector<InputAction> handled_;
  std::vector<std::string> inserted_;
  std::vector<SpaceDirection> spaceSwitches_;

  // Last, so that its thread stops before the state above goes.
  SerialQueue queue_{"zelvo.capture"};
};

}  // namespace zelvo

#pragma once

#include "app/host/capture/capture_factory.h"
#include "tests/support/fake_frame_source.h"
#include "tests/support/fake_input_sink.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvo {

// Makes fake sources and sinks and keeps every one it made, with the display
// it was made for; stopSource() plays capture ending by itself. Main thread.
class FakeCaptureFactory final : public CaptureFactory {
public:
  struct MadeSource {
    DisplayInfo display;
    std::shared_ptr<FakeFrameSource> source;
    StopHandler onStopped;
  };
  struct MadeSink {
    DisplayInfo display;
    std::shared_ptr<FakeInputSink> sink;
  };

  std::shared_ptr<FrameSource> makeSource(const DisplayInfo& display, StopHandler onStopped) override {
    ++makeSourceCalls_;
    if (!sourcesAvailable_) {
      return nullptr;
    }
    auto source = std::make_shared<FakeFrameSource>(
        display, PixelSize{static_cast<double>(display.pixelWidth), static_cast<double>(display.pixelHeight)}, false);
    source->setStartFailure(nextStartFailure_);
    source->setAudioCapable(audioCapable_);
    source->setStartsByHand(startsByHand_);
    sources_.push_back(MadeSource{display, source, std::move(onStopped)});
    return source;
  }

  std::shared_ptr<InputSink> makeInputSink(const DisplayInfo& display) override {
    ++makeSinkCalls_;
    if (!sinksAvailable_) {
      return nullptr;
    }
    auto sink = std::make_shared<FakeInputSink>();
    sinks_.push_back(MadeSink{display, sink});
    return sink;
  }

  // Setters for what the next calls give.
  void setSourcesAvailable(bool available) { sourcesAvailable_ = available; }
  void setSinksAvailable(bool available) { sinksAvailable_ = available; }
  // What start() of the sources made from now on reports (nothing: success).
  void setNextStartFailure(std::optional<std::string> failure) { nextStartFailure_ = std::move(failure); }
  void setAudioCapable(bool capable) { audioCapable_ = capable; }
  // The sources made from now on start only when the test finishes them.
  void setStartsByHand(bool byHand) { startsByHand_ = byHand; }

  // Capture of source `index` ends by itself.
  void stopSource(std::size_t index, CaptureStop stop) {
    auto handler = sources_.at(index).onStopped;
    if (handler) {
      handler(stop);
    }
  }

  const std::vector<MadeSource>& sources() const { return sources_; }
  const std::vector<MadeSink>& sinks() const { return sinks_; }
  std::shared_ptr<FakeFrameSource> lastSource() const { return sources_.empty() ? nullptr : sources_.back().source; }
  std::size_t makeSourceCalls() const { return makeSourceCalls_; }
  std::size_t makeSinkCalls() const { return makeSinkCalls_; }

private:
  bool sourcesAvailable_ = true;
  bool sinksAvailable_ = true;
  bool audioCapable_ = false;
  bool startsByHand_ = false;
  std::optional<std::string> nextStartFailure_;
  std::vector<MadeSource> sources_;
  std::vector<MadeSink> sinks_;
  std::size_t makeSourceCalls_ = 0;
  std::size_t makeSinkCalls_ = 0;
};

}  // namespace zelvo

#pragma once

#include "core/session/frame_source.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {

// A capture source that delivers nothing by itself: tests push frames into
// the pipeline directly, and complete crop requests by hand. Any thread.
class FakeFrameSource final : public FrameSource {
public:
  FakeFrameSource(DisplayInfo info, PixelSize size, bool canCrop)
      : info_(std::move(info)), size_(size), canCrop_(canCrop) {}

  DisplayInfo info() const override { return info_; }
  PixelSize outputSize() const override { return size_; }

  void start(FrameHandler onFrame, StartCompletion completion) override {
    {
      std::lock_guard guard(lock_);
      ++startCalls_;
      pendingFrame_ = std::move(onFrame);
      pendingCompletion_ = std::move(completion);
      if (startsByHand_) {
        return;
      }
    }
    finishStart();
  }
  // Completes a start held back by setStartsByHand(true).
  void finishStart() {
    std::optional<std::string> failure;
    StartCompletion completion;
    {
      std::lock_guard guard(lock_);
      failure = startFailure_;
      if (!failure) {
        onFrame_ = std::move(pendingFrame_);
        running_ = true;
      }
      pendingFrame_ = nullptr;
      completion = std::move(pendingCompletion_);
      pendingCompletion_ = nullptr;
    }
    if (completion) {
      completion(failure ? StartResult::failed(*failure) : StartResult::started());
    }
  }
  void stop() override {
    std::lock_guard guard(lock_);
    ++stopCalls_;
    onFrame_ = nullptr;
    running_ = false;
  }
  bool setRegion(std::optional<Rect> region, RegionCompletion completion) override {
    std::lock_guard guard(lock_);
    regions_.push_back(region);
    regionCompletions_.push_back(std::move(completion));
    return canCrop_;
  }
  void paceByDemand() override {
    std::lock_guard guard(lock_);
    paced_ = true;
  }
  void frameWanted() override {
    std::lock_guard guard(lock_);
    ++framesWanted_;
  }
  // As capture does: sound only for a source that has started.
  using FrameSource::setAudio;
  bool setAudio(AudioHandler handler, AudioStateHandler onState) override {
    std::lock_guard guard(lock_);
    if (!audioCapable_ || !running_) {
      return false;
    }
    onAudio_ = std::move(handler);
    onAudioState_ = std::move(onState);
    return true;
  }

  // What the next start() reports: nothing (success) or the failure.
  void setStartFailure(std::optional<std::string> failure) {
    std::lock_guard guard(lock_);
    startFailure_ = std::move(failure);
  }
  // start() then waits for finishStart().
  void setStartsByHand(bool byHand) {
    std::lock_guard guard(lock_);
    startsByHand_ = byHand;
  }
  void setAudioCapable(bool capable) {
    std::lock_guard guard(lock_);
    audioCapable_ = capable;
  }
  bool isRunning() const {
    std::lock_guard guard(lock_);
    return running_;
  }
  bool hasAudioHandler() const {
    std::lock_guard guard(lock_);
    return static_cast<bool>(onAudio_);
  }
  // Tells the audio state as a sound server that went away or came back
  // would; false when no state handler is installed.
  bool reportAudioState(bool delivering) {
    AudioStateHandler handler;
    {
      std::lock_guard guard(lock_);
      handler = onAudioState_;
    }
    if (!handler) {
      return false;
    }
    handler(delivering);
    return true;
  }
  AudioStateHandler audioStateHandler() const {
    std::lock_guard guard(lock_);
    return onAudioState_;
  }
  int startCalls() const {
    std::lock_guard guard(lock_);
    return startCalls_;
  }
  int stopCalls() const {
    std::lock_guard guard(lock_);
    return stopCalls_;
  }
  bool paced() const {
    std::lock_guard guard(lock_);
    return paced_;
  }
  int framesWanted() const {
    std::lock_guard guard(lock_);
    return framesWanted_;
  }
  // Delivers captured sound as capture would; false when nobody listens.
  bool deliverAudio(PcmBuffer buffer) {
    AudioHandler handler;
    {
      std::lock_guard guard(lock_);
      handler = onAudio_;
    }
    if (!handler) {
      return false;
    }
    handler(std::move(buffer));
    return true;
  }
  // Delivers a frame as capture would; false when not running.
  bool deliver(PixelBufferRef picture, MediaTime pts) {
    FrameHandler handler;
    {
      std::lock_guard guard(lock_);
      handler = onFrame_;
    }
    if (!handler) {
      return false;
    }
    handler(std::move(picture), pts);
    return true;
  }

  std::vector<std::optional<Rect>> regionRequests() const {
    std::lock_guard guard(lock_);
    return regions_;
  }
  // Tells the requester of crop `index` from when frames show it.
  void completeRegion(std::size_t index, MediaTime from) {
    RegionCompletion completion;
    {
      std::lock_guard guard(lock_);
      completion = regionCompletions_.at(index);
    }
    completion(from);
  }

private:
  const DisplayInfo info_;
  const PixelSize size_;
  const bool canCrop_;
  mutable std::mutex lock_;
  FrameHandler onFrame_;
  bool running_ = false;
  std::optional<std::string> startFailure_;
  bool startsByHand_ = false;
  FrameHandler pendingFrame_;
  StartCompletion pendingCompletion_;
  bool audioCapable_ = false;
  AudioHandler onAudio_;
  AudioStateHandler onAudioState_;
  int startCalls_ = 0;
  int stopCalls_ = 0;
  bool paced_ = false;
  int framesWanted_ = 0;
  std::vector<std::optional<Rect>> regions_;
  std::vector<RegionCompletion> regionCompletions_;
};

}  // namespace zelvo

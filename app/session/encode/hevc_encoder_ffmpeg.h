#pragma once

#include "app/session/encode/encoder_closes.h"
#include "core/protocol/serial_queue.h"
#include "core/session/frame_encoder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zelvo {

// Low-latency HEVC on FFmpeg's libavcodec: the first of VAAPI, NVENC and
// libx265 that opens on this machine. The hardware ones are tried once per
// process, and the outcome logged once; later encoders use only those that
// opened then. Main profile, no frame reordering, a
// keyframe at least every 240 pictures, BT.709 limited range. Pictures of
// any size are scaled to the encoder's while their colours are converted.
//
// encode() and invalidate() are called from one thread (the pipeline's queue)
// and return at once. Colour conversion, encoding and every completion run on
// the encoder's own queue "zelvo.encoder", one picture at a time, in order;
// each completion is called exactly once, also after invalidate() and when
// the encoder is released with requests still queued. The FFmpeg state
// closes there too, after those requests, whichever thread lets go of the
// encoder last: that thread does not wait for it; an exiting process does
// (EncoderCloses).
//
// The threads the encoder starts (libx265's pool) keep to the CPUs and the
// priority of the thread that makes it: libx265 would give its pool the
// whole NUMA node and lower its priority. No other thread is touched.
//
// Output: the picture's NAL units, each preceded by its length as 4 bytes
// big-endian. Keyframes leave out their VPS, SPS and PPS; those are reported
// in `config` whenever they differ from the ones last reported.
class HEVCEncoder final : public FrameEncoder, public std::enable_shared_from_this<HEVCEncoder> {
  struct Passkey {
    explicit Passkey() = default;
  };

public:
  // The FFmpeg state; opaque outside the implementation.
  struct Engine;

  // The encoder for pictures of width x height, or nothing (with the reason
  // logged) when no backend opens, for instance for a too small picture.
  static std::shared_ptr<HEVCEncoder> create(std::int64_t bitRate, int width, int height);

  // The threads of libx265's wave-front pool: the CPUs this process may
  // use, at most maxWaveFrontThreads. A 1080p picture has 17 rows of coding
  // blocks; with more threads than four they mostly wait on each other, and
  // cost about a tenth more CPU for no gain in latency.
  static constexpr int maxWaveFrontThreads = 4;
  static int waveFrontThreads();

  HEVCEncoder(Passkey, std::unique_ptr<Engine> engine, int width, int height);
  ~HEVCEncoder() override;
  HEVCEncoder(const HEVCEncoder&) = delete;
  HEVCEncoder& operator=(const HEVCEncoder&) = delete;

  VideoCodec codec() const override { return VideoCodec::hevc; }
  void encode(PixelBufferRef picture, MediaTime pts, bool forceKeyframe, Completion completion) override;
  void invalidate() override;

  // Called once on the encoder's queue when the encoder has been released
  // and its FFmpeg state has closed (libx265's threads have ended). Installed
  // before the last reference goes.
  std::function<void()> onEnded;

  // The FFmpeg encoder in use ("hevc_vaapi", "hevc_nvenc" or "libx265").
  const std::string& backend() const { return backend_; }
  int width() const { return width_; }
  int height() const { return height_; }

private:
  // Runs on queue_.
  std::optional<EncodedFrame> encodeNow(const PixelBuffer& picture, MediaTime pts, bool forceKeyframe);

  // First, as the engine is bound to it. Shared with the engine's last work
  // item, which closes the engine and lets go of the queue, whose thread
  // then ends.
  std::shared_ptr<SerialQueue> queue_;
  const std::string backend_;
  const int width_;
  const int height_;
  std::unique_ptr<Engine> engine_;  // confined to queue_; empty once invalidated
  // Counts the encoder from its making until its close has ended, whichever
  // thread lets go of it last and however late: an exiting process waits
  // for it.
  EncoderCloses::Pending closing_;
};

}  // namespace zelvo

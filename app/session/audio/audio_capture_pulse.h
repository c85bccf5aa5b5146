#pragma once

#include "core/protocol/serial_queue.h"
#include "core/session/media_types.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zelvo {

// The system's sound: what plays on the default output, recorded from that
// sink's monitor through PulseAudio (or PipeWire's PulseAudio service) as
// 32-bit float, 48 kHz, stereo, and handed on de-interleaved, one vector per
// channel (ZelvoAudio::pcmFormat), in small buffers for low latency.
//
// Buffers are delivered on the queue "zelvo.capture.audio" to the handler
// installed with setHandler(); recording runs exactly while a handler is
// installed. When the sound server goes away (or cannot be reached) the
// handler's state callback hears false, and true once recording runs again:
// while a handler is installed the server is tried again every
// `retryInterval`. setHandler() may be called from any thread: the handler is
// swapped on the queue, in order with delivery, so once a new handler has
// received a buffer the old one receives none; and once the last reference
// has been released (outside the queue), no handler is called any more.
// PulseAudio's own thread connects to the sound server and records, driven
// by its events, and posts the buffers to the queue: no call here ever waits
// for the sound server, so one that accepts and then hangs holds up nobody.
class AudioCapture : public std::enable_shared_from_this<AudioCapture> {
  struct Passkey {
    explicit Passkey() = default;
  };

public:
  using Handler = std::function<void(PcmBuffer)>;
  // Whether recording runs: told only when that changes by itself after the
  // handler was installed (which assumes it runs).
  using StateHandler = std::function<void(bool recording)>;
  struct Pulse;

  static constexpr std::chrono::milliseconds defaultConnectTimeout{5000};
  // Often enough that sound is back soon after the server restarts; a
  // connection attempt to a local socket costs next to nothing.
  static constexpr std::chrono::milliseconds defaultRetryInterval{2000};

  // Returns at once. The sound server (the default one, or `server`, a
  // PulseAudio server string) is connected to in the background when a
  // handler is installed; one that has not answered within `connectTimeout`
  // is given up with "system audio unavailable: " and the reason logged (once
  // until recording runs again), and tried again after `retryInterval`.
  // Nothing, with the reason logged, only when PulseAudio's thread cannot
  // start.
  static std::shared_ptr<AudioCapture> create(const std::optional<std::string>& server = std::nullopt,
                                              std::chrono::milliseconds connectTimeout = defaultConnectTimeout,
                                              std::chrono::milliseconds retryInterval = defaultRetryInterval);

  explicit AudioCapture(Passkey);
  ~AudioCapture();
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // Installs the handler (starting the recording) or, with an empty one,
  // removes it (stopping the recording). A recording that cannot start is
  // logged as "audio toggle failed: " and the reason. `onState` is called on
  // the queue, in order with the buffers, and never after the handler was
  // replaced.
  void setHandler(Handler handler, StateHandler onState = nullptr);

private:
  // On queue_.
  void applyHandler(Handler handler, StateHandler onState);
  void deliver(PcmBuffer buffer);
  void deliverState(std::uint64_t generation, bool recording);

  std::unique_ptr<Pulse> pulse_;
  // Confined to queue_.
  Handler handler_;
  StateHandler onState_;
  std::uint64_t generation_ = 0;  // counts installed handlers
  // Last, so that it stops before the state its work uses goes.
  SerialQueue queue_;
};

}  // namespace zelvo

#pragma once

#include "core/protocol/audio_packet.h"
#include "core/protocol/serial_queue.h"
#include "core/session/media_types.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace zelvo {

class AACEncoder;

// Encodes system audio as it is captured and hands out each AAC packet,
// numbered from 1 and stamped with the time of the audio it covers (counted
// in produced frames, from 0). The encoder, both counters and every call of
// the send callback live on the relay's own queue "zelvo.audio.encode", so
// packets reach `send` one at a time, in order. One relay serves one period
// of listening.
class AudioRelay : public std::enable_shared_from_this<AudioRelay> {
  struct Passkey {
    explicit Passkey() = default;
  };

public:
  using Send = std::function<void(AudioPacket)>;

  // Makes the queue and tries to make the encoder; without one the relay
  // drops every buffer silently.
  static std::shared_ptr<AudioRelay> create();

  explicit AudioRelay(Passkey);
  ~AudioRelay();
  AudioRelay(const AudioRelay&) = delete;
  AudioRelay& operator=(const AudioRelay&) = delete;

  // Installs the callback that receives every packet from now on. Any thread;
  // it takes effect on the queue, ordered with relay().
  void setSend(Send send);

  // Takes one buffer in ZelvoAudio::pcmFormat (called on the capture's audio
  // queue); returns at once, the encoding happens on the relay's queue.
  void relay(PcmBuffer buffer);

private:
  // On queue_.
  void encode(const PcmBuffer& buffer);

  std::unique_ptr<AACEncoder> encoder_;
  std::uint64_t sequence_ = 0;   // number of the last packet handed out
  std::uint64_t framesOut_ = 0;  // audio frames covered by the packets so far
  Send send_;
  // Last, so that it stops before the state its work uses goes.
  SerialQueue queue_;
};

}  // namespace zelvo

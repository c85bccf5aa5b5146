/*
 * Moves PCM from the caller's queue onto the relay's own, encodes it there and passes finished
 * packets to the send callback. Queued work holds only a weak reference, so it does nothing once
 * the relay is gone.
 */
#include "app/session/audio/audio_relay.h"

#include "app/session/audio/aac_encoder_ffmpeg.h"
#include "core/protocol/diag.h"
#include "core/session/zelvo_audio.h"

#include <string>
#include <utility>

namespace zelvo {

namespace {

constexpr std::uint64_t logEvery = 200;

}  // namespace

std::shared_ptr<AudioRelay> AudioRelay::create() { return std::make_shared<AudioRelay>(Passkey{}); }

AudioRelay::AudioRelay(Passkey) : encoder_(AACEncoder::create()), queue_("zelvo.audio.encode") {}

AudioRelay::~AudioRelay() = default;

void AudioRelay::setSend(Send send) {
  queue_.post([weak = weak_from_this(), send = std::move(send)]() mutable {
    if (auto self = weak.lock()) {
      self->send_ = std::move(send);
    }
  });
}

void AudioRelay::relay(PcmBuffer buffer) {
  queue_.post([weak = weak_from_this(), buffer = std::move(buffer)] {
    if (auto self = weak.lock()) {
      self->encode(buffer);
    }
  });
}

void AudioRelay::encode(const PcmBuffer& buffer) {
  if (!encoder_) {
    return;
  }
  for (Bytes& data : encoder_->encode(buffer)) {
    const std::uint64_t previous = sequence_;
    sequence_ = previous + 1;
    // Logs packets 1, 201, 401 and so on.
    if (previous % logEvery == 0) {
      Diag::log("audio packets sent=" + std::to_string(sequence_) + " bytes=" + std::to_string(data.size()));
    }
    if (auto send = send_) {
      const std::uint64_t sampleRate = static_cast<std::uint64_t>(ZelvoAudio::sampleRate);
      // Computed from the running total, so rounding errors do not add up: the second packet,
      // after 1024 frames at 48 kHz, is stamped 21333 microseconds.
      send(AudioPacket{sequence_, framesOut_ * 1'000'000 / sampleRate, std::move(data)});
    }
    // Advances without a callback too, so one installed later gets times that still match the
    // audio.
    framesOut_ += ZelvoAudio::framesPerPacket;
  }
}

}  // namespace zelvo

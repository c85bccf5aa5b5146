#include "app/session/audio/aac_decoder_ffmpeg.h"

#include "app/session/audio/aac_codec_ffmpeg.h"
#include "core/protocol/diag.h"
#include "core/session/zelvo_audio.h"

extern "C" {
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>

namespace zelvo {

namespace {

// The link's stream carries no configuration of its own: the decoder is told
// ZelvoAudio's AudioSpecificConfig up front.
std::string setAudioSpecificConfig(AVCodecContext& context) {
  const auto& config = ZelvoAudio::audioSpecificConfig;
  context.extradata = static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (context.extradata == nullptr) {
    return "out of memory";
  }
  std::memcpy(context.extradata, config.data(), config.size());
  context.extradata_size = static_cast<int>(config.size());
  return {};
}

// Whether a decoded frame is in the PCM format.
bool isPcmFrame(const AVFrame& frame) {
  return frame.format == AV_SAMPLE_FMT_FLTP && frame.sample_rate == static_cast<int>(ZelvoAudio::sampleRate) &&
         frame.ch_layout.nb_channels == static_cast<int>(ZelvoAudio::channels);
}

}  // namespace

std::unique_ptr<AACDecoder> AACDecoder::create() {
  auto codec = std::make_unique<AACCodec>();
  if (const std::string failure = codec->open(AACCodec::Direction::decode, setAudioSpecificConfig); !failure.empty()) {
    Diag::log("AAC decoder unavailable: " + failure);
    return nullptr;
  }
  return std::make_unique<AACDecoder>(std::move(codec));
}

AACDecoder::AACDecoder(std::unique_ptr<AACCodec> codec) : codec_(std::move(codec)) {}

AACDecoder::~AACDecoder() = default;

std::optional<PcmBuffer> AACDecoder::decode(std::span<const std::uint8_t> bytes) {
  // An empty packet would tell FFmpeg the stream has ended.
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
    return std::nullopt;
  }
  AVCodecContext& context = *codec_->context;
  AVPacket& packet = *codec_->packet;
  AVFrame& frame = *codec_->frame;
  av_packet_unref(&packet);
  if (av_new_packet(&packet, static_cast<int>(bytes.size())) < 0) {
    return std::nullopt;
  }
  std::memcpy(packet.data, bytes.data(), bytes.size());
  const int sent = avcodec_send_packet(&context, &packet);
  av_packet_unref(&packet);
  if (sent < 0) {
    return std::nullopt;
  }

  PcmBuffer pcm;
  pcm.sampleRate = ZelvoAudio::sampleRate;
  pcm.channels.resize(ZelvoAudio::channels);
  bool foreign = false;
  // Take every frame the packet gave, so none is left behind for the next one.
  while (avcodec_receive_frame(&context, &frame) == 0) {
    if (!isPcmFrame(frame)) {
      foreign = true;
    } else {
      for (std::size_t c = 0; c < pcm.channels.size(); ++c) {
        const auto* samples = reinterpret_cast<const float*>(frame.extended_data[c]);
        pcm.channels[c].insert(pcm.channels[c].end(), samples, samples + frame.nb_samples);
      }
    }
    av_frame_unref(&frame);
  }
  if (foreign || pcm.frameCount() == 0) {
    return std::nullopt;
  }
  return pcm;
}

}  // namespace zelvo

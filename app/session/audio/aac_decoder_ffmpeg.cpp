#include "app/session/audio/aac_decoder_ffmpeg.h"

#include "app/session/encode/ffmpeg_handles.h"
#include "core/protocol/diag.h"
#include "core/session/zelvo_audio.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>

namespace zelvo {

struct AACDecoder::Codec {
  ffmpeg::CodecContextPtr context;
  ffmpeg::FramePtr frame;
  ffmpeg::PacketPtr packet;
};

namespace {

std::string openDecoder(AACDecoder::Codec& codec) {
  const AVCodec* aac = avcodec_find_decoder_by_name("aac");
  if (aac == nullptr) {
    return "no aac decoder";
  }
  codec.context.reset(avcodec_alloc_context3(aac));
  codec.frame.reset(av_frame_alloc());
  codec.packet.reset(av_packet_alloc());
  if (!codec.context || !codec.frame || !codec.packet) {
    return "out of memory";
  }
  AVCodecContext& context = *codec.context;
  context.sample_rate = static_cast<int>(ZelvoAudio::sampleRate);
  av_channel_layout_default(&context.ch_layout, static_cast<int>(ZelvoAudio::channels));
  const auto& config = ZelvoAudio::audioSpecificConfig;
  context.extradata = static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (context.extradata == nullptr) {
    return "out of memory";
  }
  std::memcpy(context.extradata, config.data(), config.size());
  context.extradata_size = static_cast<int>(config.size());
  if (int error = avcodec_open2(&context, aac, nullptr); error < 0) {
    return ffmpeg::errorText(error);
  }
  return {};
}

// Whether a decoded frame is in the PCM format.
bool isPcmFrame(const AVFrame& frame) {
  return frame.format == AV_SAMPLE_FMT_FLTP && frame.sample_rate == static_cast<int>(ZelvoAudio::sampleRate) &&
         frame.ch_layout.nb_channels == static_cast<int>(ZelvoAudio::channels);
}

}  // namespace

std::unique_ptr<AACDecoder> AACDecoder::create() {
  auto codec = std::make_unique<Codec>();
  if (const std::string failure = openDecoder(*codec); !failure.empty()) {
    Diag::log("AAC decoder unavailable: " + failure);
    return nullptr;
  }
  return std::make_unique<AACDecoder>(std::move(codec));
}

AACDecoder::AACDecoder(std::unique_ptr<Codec> codec) : codec_(std::move(codec)) {}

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

/*
 * Turns PCM buffers of varying length into fixed-size AAC packets. create() opens the codec and
 * gives its one reusable frame sample buffers before an encoder object is returned, so encode()
 * can count on context, frame and packet being ready. Each encode() call appends to a backlog per
 * channel, feeds whole packets' worth through that frame and collects what the codec gives back.
 * The first codec error is final: later calls return nothing.
 */
#include "app/session/audio/aac_encoder_ffmpeg.h"

#include "app/session/audio/aac_codec_ffmpeg.h"
#include "core/protocol/diag.h"
#include "core/session/zelvo_audio.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>

namespace zelvo {

namespace {

std::string openEncoder(AACCodec& codec) {
  const std::string failure = codec.open(AACCodec::Direction::encode, [](AVCodecContext& context) {
    context.sample_fmt = AV_SAMPLE_FMT_FLTP;
    context.bit_rate = ZelvoAudio::bitRate;
    context.profile = FF_PROFILE_AAC_LOW;
    // One tick per sample, so the pts set in encode() is simply a count of frames.
    context.time_base = AVRational{1, context.sample_rate};
    return std::string();
  });
  if (!failure.empty()) {
    return failure;
  }
  const AVCodecContext& context = *codec.context;
  // The relay advances its timestamps by framesPerPacket for each packet, so any other size would
  // make them wrong.
  if (context.frame_size != static_cast<int>(ZelvoAudio::framesPerPacket)) {
    return "unexpected frame size " + std::to_string(context.frame_size);
  }
  AVFrame& frame = *codec.frame;
  frame.format = AV_SAMPLE_FMT_FLTP;
  frame.sample_rate = context.sample_rate;
  frame.nb_samples = context.frame_size;
  if (int error = av_channel_layout_copy(&frame.ch_layout, &context.ch_layout); error < 0) {
    return ffmpeg::errorText(error);
  }
  if (int error = av_frame_get_buffer(&frame, 0); error < 0) {
    return ffmpeg::errorText(error);
  }
  return {};
}

}  // namespace

std::unique_ptr<AACEncoder> AACEncoder::create() {
  auto codec = std::make_unique<AACCodec>();
  if (const std::string failure = openEncoder(*codec); !failure.empty()) {
    Diag::log("AAC encoder unavailable: " + failure);
    return nullptr;
  }
  return std::make_unique<AACEncoder>(std::move(codec));
}

AACEncoder::AACEncoder(std::unique_ptr<AACCodec> codec) : codec_(std::move(codec)) {}

AACEncoder::~AACEncoder() = default;

std::vector<Bytes> AACEncoder::encode(const PcmBuffer& buffer) {
  std::vector<Bytes> packets;
  if (failed_ || !ZelvoAudio::isPcmFormat(buffer)) {
    return packets;
  }
  for (std::size_t c = 0; c < pending_.size(); ++c) {
    pending_[c].insert(pending_[c].end(), buffer.channels[c].begin(), buffer.channels[c].end());
  }

  AVCodecContext& context = *codec_->context;
  AVFrame& frame = *codec_->frame;
  AVPacket& packet = *codec_->packet;
  const auto packetFrames = static_cast<std::size_t>(context.frame_size);
  std::size_t taken = 0;
  // Only channel 0 is measured, so both channels must grow equally. With 1024-frame packets, a
  // backlog of 2500 gives two rounds and leaves 452 samples.
  while (pending_[0].size() - taken >= packetFrames) {
    // The codec may still hold a reference to the previous samples; in that case this gives the
    // frame a new buffer instead of overwriting them.
    if (av_frame_make_writable(&frame) < 0) {
      failed_ = true;
      break;
    }
    for (std::size_t c = 0; c < pending_.size(); ++c) {
      std::copy_n(pending_[c].data() + taken, packetFrames, reinterpret_cast<float*>(frame.data[c]));
    }
    frame.pts = framesIn_;
    if (avcodec_send_frame(&context, &frame) < 0) {
      failed_ = true;
      break;
    }
    taken += packetFrames;
    framesIn_ += static_cast<std::int64_t>(packetFrames);
    for (;;) {
      const int status = avcodec_receive_packet(&context, &packet);
      if (status < 0) {
        // EAGAIN only means that the codec wants more input before the next packet; any other
        // status ends encoding for good.
        failed_ = status != AVERROR(EAGAIN);
        break;
      }
      packets.emplace_back(packet.data, packet.data + packet.size);
      av_packet_unref(&packet);
    }
    if (failed_) {
      break;
    }
  }
  for (auto& channel : pending_) {
    if (failed_) {
      channel.clear();  // nothing will take these samples any more
    } else {
      channel.erase(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(taken));
    }
  }
  return packets;
}

}  // namespace zelvo

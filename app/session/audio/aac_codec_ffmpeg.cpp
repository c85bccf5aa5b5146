/*
 * Prepares an FFmpeg AAC encoder or decoder in one pass: find, allocate, set the shared audio
 * format, let the caller adjust, open. The first failing step ends it with a text, and the members
 * are ready for use only after an empty one.
 */
#include "app/session/audio/aac_codec_ffmpeg.h"

#include "core/session/zelvo_audio.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace zelvo {

std::string AACCodec::open(Direction direction, const std::function<std::string(AVCodecContext&)>& configure) {
  const bool encoding = direction == Direction::encode;
  const AVCodec* aac = encoding ? avcodec_find_encoder_by_name("aac") : avcodec_find_decoder_by_name("aac");
  if (aac == nullptr) {
    return encoding ? "no aac encoder" : "no aac decoder";
  }
  context.reset(avcodec_alloc_context3(aac));
  frame.reset(av_frame_alloc());
  packet.reset(av_packet_alloc());
  if (!context || !frame || !packet) {
    return "out of memory";
  }
  context->sample_rate = static_cast<int>(ZelvoAudio::sampleRate);
  av_channel_layout_default(&context->ch_layout, static_cast<int>(ZelvoAudio::channels));
  // Must come before avcodec_open2, which reads settings such as the decoder's extradata when it
  // opens.
  if (std::string failure = configure(*context); !failure.empty()) {
    return failure;
  }
  if (int error = avcodec_open2(context.get(), aac, nullptr); error < 0) {
    return ffmpeg::errorText(error);
  }
  return {};
}

}  // namespace zelvo

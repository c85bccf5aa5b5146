#pragma once

#include "app/session/encode/ffmpeg_handles.h"

#include <functional>
#include <string>

namespace zelvo {

// One of FFmpeg's native AAC coders set up for the link's audio, with the one
// frame and packet that every call reuses. Use from one thread at a time.
struct AACCodec {
  enum class Direction { encode, decode };

  // Finds the coder, makes the context, frame and packet, sets ZelvoAudio's
  // sample rate and channel layout, lets `configure` set what the direction
  // needs, and opens the coder. An empty text, or why it could not.
  std::string open(Direction direction, const std::function<std::string(AVCodecContext&)>& configure);

  ffmpeg::CodecContextPtr context;
  ffmpeg::FramePtr frame;
  ffmpeg::PacketPtr packet;
};

}  // namespace zelvo

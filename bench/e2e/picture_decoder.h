#pragma once

#include "app/session/encode/ffmpeg_handles.h"
#include "core/protocol/vocabulary.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zelvo::bench {

// The client's decoder as a phone would run it for one stream: libavcodec's
// HEVC decoder (one thread, low delay) fed parameter sets as bare NAL units
// and pictures as 4-byte length-prefixed NAL units, or libjpeg-turbo for
// JPEG. Only the luma plane is produced: it is all the time code needs.
// Used from one thread.
class PictureDecoder {
public:
  struct Luma {
    const std::uint8_t* data = nullptr;
    std::size_t stride = 0;
    int width = 0;
    int height = 0;
  };

  explicit PictureDecoder(VideoCodec codec);
  ~PictureDecoder();
  PictureDecoder(const PictureDecoder&) = delete;
  PictureDecoder& operator=(const PictureDecoder&) = delete;

  void setParameterSets(std::vector<std::vector<std::uint8_t>> sets) { parameterSets_ = std::move(sets); }
  // The picture's luma, valid until the next call; nothing when it does not
  // decode.
  std::optional<Luma> decode(const std::vector<std::uint8_t>& data, bool isKeyframe);

private:
  std::optional<Luma> decodeHevc(const std::vector<std::uint8_t>& data, bool isKeyframe);
  std::optional<Luma> decodeJpeg(const std::vector<std::uint8_t>& data);

  const VideoCodec codec_;
  std::vector<std::vector<std::uint8_t>> parameterSets_;
  ffmpeg::CodecContextPtr context_;
  ffmpeg::PacketPtr packet_;
  ffmpeg::FramePtr frame_;
  std::vector<std::uint8_t> annexB_;
  void* jpeg_ = nullptr;
  std::vector<std::uint8_t> gray_;
};

}  // namespace zelvo::bench

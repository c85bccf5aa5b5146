/*
 * Turns one encoded picture at a time into its luma plane, through turbojpeg or libavcodec as the
 * codec asks. If the setup fails, the handle stays null and decode() returns nothing from then on.
 * HEVC units are rewritten from length prefixes to start codes, with the parameter sets in front
 * of key frames, so the sets must be given before the first key frame. The result points into
 * frame_ or gray_, which the next call reuses.
 */
#include "bench/e2e/picture_decoder.h"

#include "app/session/encode/hevc_nal_units.h"

#include <turbojpeg.h>

namespace zelvo::bench {

PictureDecoder::PictureDecoder(VideoCodec codec) : codec_(codec) {
  if (codec_ == VideoCodec::jpeg) {
    jpeg_ = tjInitDecompress();
    return;
  }
  const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_HEVC);
  context_.reset(avcodec_alloc_context3(decoder));
  packet_.reset(av_packet_alloc());
  frame_.reset(av_frame_alloc());
  // Dropping the context is enough to mark the decoder unusable, as decodeHevc() tests nothing
  // else.
  if (!context_ || !packet_ || !frame_) {
    context_.reset();
    return;
  }
  // decodeHevc() asks for the picture right after sending its packet; frame threading would hold
  // pictures back.
  context_->thread_count = 1;
  context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(context_.get(), decoder, nullptr) < 0) {
    context_.reset();
  }
}

PictureDecoder::~PictureDecoder() {
  if (jpeg_ != nullptr) {
    tjDestroy(jpeg_);
  }
}

std::optional<PictureDecoder::Luma> PictureDecoder::decode(const std::vector<std::uint8_t>& data, bool isKeyframe) {
  return codec_ == VideoCodec::jpeg ? decodeJpeg(data) : decodeHevc(data, isKeyframe);
}

std::optional<PictureDecoder::Luma> PictureDecoder::decodeHevc(const std::vector<std::uint8_t>& data, bool isKeyframe) {
  if (!context_) {
    return std::nullopt;
  }
  annexB_.clear();
  constexpr std::uint8_t startCode[] = {0, 0, 0, 1};
  auto append = [&](const std::uint8_t* nal, std::size_t size) {
    annexB_.insert(annexB_.end(), std::begin(startCode), std::end(startCode));
    annexB_.insert(annexB_.end(), nal, nal + size);
  };
  // The sets must precede the slices that refer to them.
  if (isKeyframe) {
    for (const auto& set : parameterSets_) {
      append(set.data(), set.size());
    }
  }
  const auto units = hevc::splitLengthPrefixed(data);
  if (!units) {
    return std::nullopt;
  }
  for (const auto& unit : *units) {
    append(unit.data(), unit.size());
  }
  // The packet only borrows annexB_, which must stay unchanged until the send returns.
  packet_->data = annexB_.data();
  packet_->size = static_cast<int>(annexB_.size());
  if (avcodec_send_packet(context_.get(), packet_.get()) < 0) {
    return std::nullopt;
  }
  av_frame_unref(frame_.get());
  // Also negative when the decoder wants more input first, which counts as no picture.
  if (avcodec_receive_frame(context_.get(), frame_.get()) < 0) {
    return std::nullopt;
  }
  // linesize may be larger than the width because of padding, so rows must be stepped by stride.
  return Luma{frame_->data[0], static_cast<std::size_t>(frame_->linesize[0]), frame_->width, frame_->height};
}

std::optional<PictureDecoder::Luma> PictureDecoder::decodeJpeg(const std::vector<std::uint8_t>& data) {
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colourspace = 0;
  if (jpeg_ == nullptr || data.empty() ||
      tjDecompressHeader3(jpeg_, data.data(), static_cast<unsigned long>(data.size()), &width, &height, &subsampling,
                          &colourspace) != 0 ||
      width <= 0 || height <= 0) {
    return std::nullopt;
  }
  gray_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  // Gray output is one byte a pixel without padding: 1280 x 720 fills 921,600 bytes, and the width
  // serves as the pitch.
  if (tjDecompress2(jpeg_, data.data(), static_cast<unsigned long>(data.size()), gray_.data(), width, width, height,
                    TJPF_GRAY, TJFLAG_FASTDCT) != 0) {
    return std::nullopt;
  }
  return Luma{gray_.data(), static_cast<std::size_t>(width), width, height};
}

}  // namespace zelvo::bench

/*
 * Turns encoded HEVC data back into BGRX pixels so that tests can look at the result. One decode
 * call splits the length-prefixed data, writes the parameter sets and then the picture's units as
 * one Annex B packet, sends it and expects one frame back, which swscale converts. The codec
 * context lives as long as the object, so later calls continue the same stream.
 */
#pragma once

#include "app/session/encode/ffmpeg_handles.h"
#include "app/session/encode/hevc_nal_units.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zelvo::testing {

using hevc::splitLengthPrefixed;

// libavcodec's HEVC decoder, fed the link's form: parameter sets as bare NAL
// units and pictures as length-prefixed NAL units. Pictures come back as BGRX
// converted with BT.709 limited range.
class HevcTestDecoder {
public:
  struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgrx;  // rows width * 4 bytes apart
    AVColorSpace colorspace = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  };

  HevcTestDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    context_.reset(avcodec_alloc_context3(codec));
    // One thread and low delay keep the decoder from holding pictures back, as decode asks for a
    // frame right after sending its only packet. Both must be set before avcodec_open2.
    context_->thread_count = 1;
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    opened_ = avcodec_open2(context_.get(), codec, nullptr) == 0;
  }

  bool opened() const { return opened_; }

  std::optional<Picture> decode(const std::vector<std::vector<std::uint8_t>>& parameterSets,
                                const std::vector<std::uint8_t>& data) {
    auto units = splitLengthPrefixed(data);
    if (!opened_ || !units) {
      return std::nullopt;
    }
    std::vector<std::uint8_t> annexB;
    auto append = [&](std::span<const std::uint8_t> nal) {
      annexB.insert(annexB.end(), {0, 0, 0, 1});
      annexB.insert(annexB.end(), nal.begin(), nal.end());
    };
    for (const auto& set : parameterSets) {
      append(set);
    }
    for (auto nal : *units) {
      append(nal);
    }
    ffmpeg::PacketPtr packet(av_packet_alloc());
    // The packet only points at annexB and does not own it, so annexB has to stay unchanged and
    // alive until the send has returned.
    packet->data = annexB.data();
    packet->size = static_cast<int>(annexB.size());
    if (avcodec_send_packet(context_.get(), packet.get()) < 0) {
      return std::nullopt;
    }
    ffmpeg::FramePtr frame(av_frame_alloc());
    // A decoder that wants more input also returns a negative value here, so a picture that is
    // merely delayed counts as a failure.
    if (avcodec_receive_frame(context_.get(), frame.get()) < 0) {
      return std::nullopt;
    }
    Picture picture;
    picture.width = frame->width;
    picture.height = frame->height;
    picture.colorspace = frame->colorspace;
    picture.range = frame->color_range;
    picture.primaries = frame->color_primaries;
    picture.bgrx.resize(std::size_t(frame->width) * frame->height * 4);
    ffmpeg::ScaleContextPtr scaler(sws_getContext(
        frame->width, frame->height, AVPixelFormat(frame->format), frame->width, frame->height, AV_PIX_FMT_BGR0,
        SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // The source is read as limited range (0) and the output written as full range (1), both with
    // BT.709 coefficients. The last three values leave the picture as it is: brightness 0, and
    // contrast and saturation 1 << 16, which is 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(scaler.get(), bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
    std::uint8_t* out[1] = {picture.bgrx.data()};
    const int outStride[1] = {frame->width * 4};
    sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, out, outStride);
    return picture;
  }

private:
  ffmpeg::CodecContextPtr context_;
  bool opened_ = false;
};

}  // namespace zelvo::testing

/*
 * Starts ffmpeg on an X display and measures how old its pictures are when they come out decoded.
 * The constructor builds the command line, gives the child the pipe's write end and the thread the
 * read end. The thread demuxes, decodes, reads the time code and adds the result to record_, which
 * has its own lock. Two clocks are in play: the wall clock for ages since the grab, the monotonic
 * clock for the time code.
 */
#include "bench/e2e/ffmpeg_stream.h"

#include "app/session/encode/ffmpeg_handles.h"
#include "app/session/encode/hevc_nal_units.h"
#include "bench/e2e/picture_decoder.h"
#include "bench/e2e/stamp_painter.h"
#include "bench/e2e/time_stamp.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <ctime>
#include <span>
#include <vector>

namespace zelvo::bench {

namespace {

// x11grab stamps its frames with the wall clock.
double wallMillis() {
  // Packet times are wall-clock times too, so the two can be subtracted; a monotonic clock has
  // another origin. 1,700,000,000 s and 250,000,000 ns give 1,700,000,000,250 ms.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// avformat_close_input wants the address of a pointer and clears it; here that is the parameter's
// copy, which is enough because unique_ptr gives up its own.
struct InputCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

}  // namespace

FfmpegStream::FfmpegStream(Settings settings, std::string* failure) : settings_(std::move(settings)) {
  // encoder_ stays null here, so running() is false and the destructor has nothing to stop or
  // join.
  if (!encoded_.valid()) {
    if (failure) {
      *failure = "no pipe";
    }
    return;
  }
  const std::string size = std::to_string(settings_.screenWidth) + "x" + std::to_string(settings_.screenHeight);
  const std::string rate = std::to_string(settings_.bitRate);
  // In bits: 8,000,000 bit/s gives 2,000,000, a quarter of a second at full rate.
  const std::string buffer = std::to_string(settings_.bitRate / 4);
  std::vector<std::string> encode = {"ffmpeg", "-hide_banner", "-loglevel",  "error", "-nostdin",
                                     "-f",     "x11grab",      "-framerate", "30",    "-draw_mouse",
                                     "1",      "-video_size",  size,         "-i",    settings_.xDisplay + ".0+0,0"};
  // Equal sizes go without the filter, which saves ffmpeg the scaling step.
  if (settings_.outputWidth != settings_.screenWidth || settings_.outputHeight != settings_.screenHeight) {
    encode.insert(encode.end(), {"-vf", "scale=" + std::to_string(settings_.outputWidth) + ":" +
                                            std::to_string(settings_.outputHeight) + ":flags=bilinear"});
  }
  // -copyts with the input's time base: every packet keeps its grab time.
  encode.insert(encode.end(), {"-copyts",
                               "-enc_time_base:v",
                               "-1",
                               "-fps_mode",
                               "passthrough",
                               "-pix_fmt",
                               "yuv420p",
                               "-c:v",
                               "libx265",
                               "-preset",
                               "ultrafast",
                               "-tune",
                               "zerolatency",
                               "-b:v",
                               rate,
                               "-maxrate",
                               rate,
                               "-bufsize",
                               buffer,
                               "-x265-params",
                               "frame-threads=1:pools=" + std::to_string(settings_.threads) + ":log-level=error",
                               "-flush_packets",
                               "1",
                               "-f",
                               "nut",
                               "pipe:1"});
  encoder_ = std::make_unique<ChildProcess>(ChildProcess::Options{encode, -1, encoded_.writeEnd()}, failure);
  // The child has its own copy by now. While this one stayed open, the reader would not see the
  // end of the stream after ffmpeg exits, and the destructor's join would hang.
  encoded_.closeWrite();
  if (encoder_->pid() <= 0) {
    return;
  }
  // The thread borrows the descriptor; encoded_ still owns it and outlives the thread, because the
  // destructor joins first.
  reader_ = std::thread([this, fd = encoded_.readEnd()] { readPackets(fd); });
}

// The order matters: ffmpeg grabs without an end of its own, so joining before stop() would wait
// forever. The join must also come before the members go, since the thread uses record_ and
// settings_.
FfmpegStream::~FfmpegStream() {
  // The reader ends at the end of its input.
  if (encoder_) {
    encoder_->stop();
  }
  if (reader_.joinable()) {
    reader_.join();
  }
}

void FfmpegStream::readPackets(int fd) {
  AVFormatContext* opened = nullptr;
  const std::string url = "pipe:" + std::to_string(fd);
  // Naming the demuxer spares probing the stream. On failure the call frees the context itself, so
  // nothing is left to close.
  if (avformat_open_input(&opened, url.c_str(), av_find_input_format("nut"), nullptr) < 0) {
    return;
  }
  InputPtr input(opened);
  if (input->nb_streams < 1) {
    return;
  }
  const AVStream& stream = *input->streams[0];
  PictureDecoder decoder(VideoCodec::hevc);
  // The parameter sets come once, in the stream header.
  std::vector<std::vector<std::uint8_t>> sets;
  if (stream.codecpar->extradata != nullptr) {
    for (auto nal :
         hevc::splitAnnexB({stream.codecpar->extradata, static_cast<std::size_t>(stream.codecpar->extradata_size)})) {
      sets.emplace_back(nal.begin(), nal.end());
    }
  }
  decoder.setParameterSets(std::move(sets));
  ffmpeg::PacketPtr packet(av_packet_alloc());
  std::vector<std::uint8_t> data;
  // Ends on a negative result, be it the end of the stream or an error.
  while (packet && av_read_frame(input.get(), packet.get()) >= 0) {
    // Taken before decoding, so that the packet's age leaves the decoder's time out.
    const double arrived = wallMillis();
    // pts counts units of the stream's time base. With a base of 1/1,000,000, a pts of
    // 1,700,000,000,250,000 becomes 1,700,000,000,250 ms.
    const double grabbed = static_cast<double>(packet->pts) * av_q2d(stream.time_base) * 1e3;
    data.clear();
    for (auto nal : hevc::splitAnnexB({packet->data, static_cast<std::size_t>(packet->size)})) {
      // The packet has start codes, but the decoder takes units with a length in front.
      hevc::appendLengthPrefixed(data, nal);
    }
    // Size and flag are read before the unref, which resets the packet's fields.
    const std::size_t bytes = static_cast<std::size_t>(packet->size);
    const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    av_packet_unref(packet.get());
    const auto luma = decoder.decode(data, key);
    // A packet without a picture leaves no entry, so its bytes are missing from the bit rate too.
    if (!luma) {
      continue;
    }
    const double decoded = wallMillis();
    // The squares were painted in screen coordinates while the picture may be scaled, so both
    // sizes are passed.
    const auto stamp = TimeStamp::read(luma->data, luma->stride, luma->width, luma->height, settings_.screenWidth,
                                       settings_.screenHeight);
    // Grabbed at 1000, arrived at 1030 and decoded at 1036 gives ages of 36 and 30 ms. An empty
    // stamp is stored as well and later counted as unreadable.
    record_.add({StampPainter::nowMillis(), stamp, decoded - grabbed, arrived - grabbed, bytes});
  }
}

}  // namespace zelvo::bench

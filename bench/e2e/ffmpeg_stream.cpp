#include "bench/e2e/ffmpeg_stream.h"

#include "bench/e2e/stamp_painter.h"
#include "bench/e2e/time_stamp.h"

#include <vector>

namespace zelvo::bench {

FfmpegStream::FfmpegStream(Settings settings, std::string* failure) : settings_(std::move(settings)) {
  if (!encoded_.valid() || !decoded_.valid()) {
    if (failure) {
      *failure = "no pipe";
    }
    return;
  }
  const std::string size = std::to_string(settings_.screenWidth) + "x" + std::to_string(settings_.screenHeight);
  const std::string rate = std::to_string(settings_.bitRate);
  const std::string buffer = std::to_string(settings_.bitRate / 4);
  std::vector<std::string> encode = {"ffmpeg", "-hide_banner", "-loglevel",  "error", "-nostdin",
                                     "-f",     "x11grab",      "-framerate", "30",    "-draw_mouse",
                                     "1",      "-video_size",  size,         "-i",    settings_.xDisplay + ".0+0,0"};
  if (settings_.outputWidth != settings_.screenWidth || settings_.outputHeight != settings_.screenHeight) {
    encode.insert(encode.end(), {"-vf", "scale=" + std::to_string(settings_.outputWidth) + ":" +
                                            std::to_string(settings_.outputHeight) + ":flags=bilinear"});
  }
  encode.insert(encode.end(), {"-fps_mode",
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
  encoded_.closeWrite();
  if (encoder_->pid() <= 0) {
    return;
  }
  std::vector<std::string> decode = {
      "ffmpeg",      "-hide_banner", "-loglevel", "error",      "-nostdin", "-threads",
      "1",           "-flags",       "low_delay", "-probesize", "32",       "-analyzeduration",
      "0",           "-f",           "nut",       "-i",         "pipe:0",   "-fps_mode",
      "passthrough", "-pix_fmt",     "gray",      "-f",         "rawvideo", "-flush_packets",
      "1",           "pipe:1"};
  decoder_ =
      std::make_unique<ChildProcess>(ChildProcess::Options{decode, encoded_.readEnd(), decoded_.writeEnd()}, failure);
  encoded_.closeRead();
  decoded_.closeWrite();
  if (decoder_->pid() <= 0) {
    return;
  }
  reader_ = std::thread([this, fd = decoded_.readEnd()] { readPictures(fd); });
}

FfmpegStream::~FfmpegStream() {
  if (encoder_) {
    encoder_->stop();
  }
  // The decoder ends at the end of its input; the reader at the end of its.
  if (decoder_) {
    decoder_->stop();
  }
  if (reader_.joinable()) {
    reader_.join();
  }
}

void FfmpegStream::readPictures(int fd) {
  const int width = settings_.outputWidth;
  const int height = settings_.outputHeight;
  std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  while (readFully(fd, picture.data(), picture.size())) {
    const auto stamp = TimeStamp::read(picture.data(), static_cast<std::size_t>(width), width, height,
                                       settings_.screenWidth, settings_.screenHeight);
    record_.add(StampPainter::nowMillis(), stamp, std::nullopt);
  }
}

}  // namespace zelvo::bench

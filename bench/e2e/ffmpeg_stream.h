#pragma once

#include "bench/e2e/frame_record.h"
#include "tests/support/child_process.h"

#include <memory>
#include <string>
#include <thread>

namespace zelvo::bench {

using testing::ChildProcess;
using testing::Pipe;
using testing::readFully;
using testing::readLine;

// The yardstick: the same screen through `ffmpeg -f x11grab` (30 frames a
// second, cursor drawn) scaled to the host's output size and encoded with
// libx265 at the host's settings (ultrafast, zerolatency, one frame thread,
// 8 Mbit/s with a quarter-second buffer, the thread pool limited to the CPUs
// the bench may use), sent packet by packet in NUT through a pipe to this
// process. A thread of this class demuxes it and decodes every picture with
// the viewer's own decoder, reading its time code; each packet carries its
// grab time (x11grab's wall clock, kept by -copyts), so the legs are the
// host's: capture to packet, capture to decoded picture.
class FfmpegStream {
public:
  struct Settings {
    std::string xDisplay;
    int screenWidth = 0;
    int screenHeight = 0;
    int outputWidth = 0;
    int outputHeight = 0;
    long bitRate = 8'000'000;
    int threads = 1;  // x265's pool
  };

  // Starts ffmpeg and the reader; `failure` says why when it did not start.
  explicit FfmpegStream(Settings settings, std::string* failure);
  ~FfmpegStream();
  FfmpegStream(const FfmpegStream&) = delete;
  FfmpegStream& operator=(const FfmpegStream&) = delete;

  bool running() const { return encoder_ && encoder_->pid() > 0; }
  pid_t encoderPid() const { return encoder_ ? encoder_->pid() : -1; }
  const FrameRecord& record() const { return record_; }

private:
  void readPackets(int fd);

  const Settings settings_;
  FrameRecord record_;
  Pipe encoded_;
  std::unique_ptr<ChildProcess> encoder_;
  std::thread reader_;
};

}  // namespace zelvo::bench

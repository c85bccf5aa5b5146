#pragma once

#include "bench/e2e/frame_record.h"
#include "tests/support/child_process.h"

#include <atomic>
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
// the bench may use), sent packet by packet in NUT through a pipe to a
// second ffmpeg that decodes it (one thread, low delay) into raw luma
// pictures, which a thread of this class reads the time code from.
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

  // Starts both; `failure` says why when either did not start.
  explicit FfmpegStream(Settings settings, std::string* failure);
  ~FfmpegStream();
  FfmpegStream(const FfmpegStream&) = delete;
  FfmpegStream& operator=(const FfmpegStream&) = delete;

  bool running() const { return encoder_ && decoder_ && encoder_->pid() > 0 && decoder_->pid() > 0; }
  pid_t encoderPid() const { return encoder_ ? encoder_->pid() : -1; }
  pid_t decoderPid() const { return decoder_ ? decoder_->pid() : -1; }
  const FrameRecord& record() const { return record_; }

private:
  void readPictures(int fd);

  const Settings settings_;
  FrameRecord record_;
  Pipe encoded_;
  Pipe decoded_;
  std::unique_ptr<ChildProcess> encoder_;
  std::unique_ptr<ChildProcess> decoder_;
  std::thread reader_;
};

}  // namespace zelvo::bench

// Media throughput at 1920x1080 on the same pictures: HEVC frames per second
// (colour conversion included) against the ffmpeg command line encoding the
// same raw pictures with libx265 at the same settings, JPEG frames per second,
// AAC encoding speed as a multiple of real time, and the median time from
// encode to completion.
#include "app/session/audio/aac_encoder_ffmpeg.h"
#include "app/session/encode/hevc_encoder_ffmpeg.h"
#include "app/session/encode/jpeg_encoder_turbo.h"
#include "bench/support/summary_reporter.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

// Measures video, picture and audio encoders in process, and runs ffmpeg as a child process for
// comparison. The picture benchmarks and the child share one set of generated pictures, which is
// built on first use and cycled through by index. The HEVC benchmark waits for each frame before
// it submits the next, so it yields both a frame rate and a latency. The child's rate comes from
// the difference between a short and a long run. Afterwards main reads the counters back from the
// reporter and prints the figures that are present. POSIX leaves it to the program to declare
// environ, which is handed to the child.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kDistinctPictures = 16;
constexpr int kFrames = 150;  // encoded by both our encoder and the command line
constexpr std::int64_t kBitRate = 8'000'000;

// Desktop-like pictures: a soft background, a panel of fine "text" and a
// window that moves a little from picture to picture.
const std::vector<zelvo::PixelBufferRef>& pictures() {
  // Built once and kept until the process ends. The pixels alone take 1920 * 1080 * 4 = 8294400
  // bytes per picture, about 133 MB for the 16.
  static const std::vector<zelvo::PixelBufferRef> all = [] {
    std::vector<zelvo::PixelBufferRef> made;
    for (int p = 0; p < kDistinctPictures; ++p) {
      auto picture = std::make_shared<zelvo::PixelBuffer>(kWidth, kHeight);
      // The window stays inside the picture: for p = 15 it starts at 480, 275 and ends at 1380,
      // 875.
      const int windowX = 300 + p * 12;
      const int windowY = 200 + p * 5;
      for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = picture->row(y);
        for (int x = 0; x < kWidth; ++x) {
          std::uint8_t* px = row + x * 4;
          // The byte order is blue, green, red, unused, which has to match the bgr0 format given
          // to ffmpeg. The sums stay below 256 (at most 179, 147 and 106), so the gradients do not
          // wrap.
          px[0] = static_cast<std::uint8_t>(120 + x / 32);
          px[1] = static_cast<std::uint8_t>(80 + y / 16);
          px[2] = static_cast<std::uint8_t>(60 + (x + y) / 64);
          px[3] = 0;
          const bool inWindow = x >= windowX && x < windowX + 900 && y >= windowY && y < windowY + 600;
          if (inWindow) {
            // Glyph-like strokes: rows of short dark dashes on white.
            const int lx = x - windowX;
            const int ly = y - windowY;
            // Text lines are 18 rows high with ink in the first 11, and a gap of 17 columns
            // follows every 80. Adding p changes the strokes from picture to picture, so the text
            // is not merely shifted. With p = 0 and ly = 0, lx = 0 and 2 give ink (0 and 3), while
            // lx = 1 does not (7).
            const bool ink = (ly % 18) < 11 && ((lx * 7 + (ly / 18) * 13 + p) % 11) < 4 && (lx % 97) < 80;
            const std::uint8_t value = ink ? 30 : 245;
            px[0] = px[1] = px[2] = value;
          }
        }
      }
      made.push_back(std::move(picture));
    }
    return made;
  }();
  return all;
}

// Takes a copy because nth_element reorders the values. For an even count the upper of the two
// middle values is returned, so 1, 2, 3, 4 gives 3.
double median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

void BM_HevcEncode1080p(benchmark::State& state) {
  auto encoder = zelvo::HEVCEncoder::create(kBitRate, kWidth, kHeight);
  if (!encoder) {
    state.SkipWithError("no HEVC encoder");
    return;
  }
  state.SetLabel(encoder->backend());
  const auto& input = pictures();
  std::vector<double> latencies;
  std::int64_t index = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The callback refers to this local promise, and the get() below holds the iteration until a
    // value arrives. The encoder therefore has to call back exactly once per frame: without a call
    // the wait does not end, and a second set_value throws.
    std::promise<std::size_t> done;
    auto result = done.get_future();
    const auto start = Clock::now();
    // Timestamps advance by 33 ms, close to the 30 frames per second given to ffmpeg. A frame that
    // comes back empty adds 0 bytes but still counts as an iteration.
    encoder->encode(
        input[index % kDistinctPictures], std::chrono::milliseconds(33 * index), index == 0,
        [&done](std::optional<zelvo::EncodedFrame> frame) { done.set_value(frame ? frame->data.size() : 0); });
    bytes += result.get();
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ++index;
  }
  encoder->invalidate();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["median_ms"] = median(latencies);
  // For example, 5000000 bytes over 150 frames are 266.7 kbit per frame, which is what 8 Mbit/s
  // allows at 30 frames per second.
  state.counters["kbit_per_frame"] = static_cast<double>(bytes) * 8 / 1000 / static_cast<double>(state.iterations());
}
// The fixed count matches the number of frames measured for ffmpeg. Real time is needed because
// the benchmark thread uses no CPU time while it waits in get().
BENCHMARK(BM_HevcEncode1080p)->Iterations(kFrames)->UseRealTime()->Unit(benchmark::kMillisecond);

// Runs the ffmpeg command line on `frames` raw pictures fed through a pipe;
// the wall time in seconds, or a negative value when it failed.
double runFfmpeg(int frames) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads the pictures from standard input. It must not keep a copy of the write end, or
  // it would not see the end of its input after the parent closes its own.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  const std::string rate = std::to_string(kBitRate);
  // A quarter of a second at the target rate: 2000000 bits.
  const std::string buffer = std::to_string(kBitRate / 4);
  // The scale filter makes ffmpeg convert the colours as well, so both sides include that work,
  // and the null output discards the encoded stream.
  std::vector<std::string> args = {"ffmpeg",
                                   "-hide_banner",
                                   "-nostdin",
                                   "-loglevel",
                                   "error",
                                   "-f",
                                   "rawvideo",
                                   "-pix_fmt",
                                   "bgr0",
                                   "-s",
                                   size,
                                   "-r",
                                   "30",
                                   "-i",
                                   "pipe:0",
                                   "-vf",
                                   "scale=out_color_matrix=bt709:out_range=tv:flags=fast_bilinear,format=yuv420p",
                                   "-c:v",
                                   "libx265",
                                   "-preset",
                                   "ultrafast",
                                   "-tune",
                                   "zerolatency",
                                   "-profile:v",
                                   "main",
                                   "-forced-idr",
                                   "1",
                                   "-x265-params",
                                   "open-gop=0:repeat-headers=1:frame-threads=1:log-level=error",
                                   "-b:v",
                                   rate,
                                   "-maxrate",
                                   rate,
                                   "-bufsize",
                                   buffer,
                                   "-g",
                                   "240",
                                   "-bf",
                                   "0",
                                   "-color_range",
                                   "tv",
                                   "-colorspace",
                                   "bt709",
                                   "-color_primaries",
                                   "bt709",
                                   "-color_trc",
                                   "bt709",
                                   "-f",
                                   "null",
                                   "-"};
  // The pointers refer to the strings in args, which must stay unchanged until the spawn has
  // returned. The list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the read end closed here, a write fails once the child has gone; otherwise it could block
  // on a full pipe.
  close(pipeEnds[0]);
  if (spawned != 0) {
    close(pipeEnds[1]);
    return -1;
  }
  // Without this, writing to a child that has exited would end the whole benchmark process. Now
  // write returns an error, and the loop stops. The setting applies to the process and is not
  // restored.
  signal(SIGPIPE, SIG_IGN);
  bool written = true;
  for (int f = 0; f < frames && written; ++f) {
    const auto& picture = *pictures()[static_cast<std::size_t>(f % kDistinctPictures)];
    for (int y = 0; y < kHeight && written; ++y) {
      const std::uint8_t* row = picture.row(y);
      std::size_t left = static_cast<std::size_t>(kWidth) * 4;
      while (left > 0) {
        // A pipe may accept fewer bytes than offered, so the rest of the 7680 bytes of a row is
        // offered again. Going row by row also avoids relying on rows being adjacent in memory.
        const ssize_t n = write(pipeEnds[1], row, left);
        if (n <= 0) {
          written = false;
          break;
        }
        row += n;
        left -= static_cast<std::size_t>(n);
      }
    }
  }
  // Closing the pipe tells ffmpeg that the input is complete. It has to come before waitpid, since
  // both processes would otherwise wait for each other.
  close(pipeEnds[1]);
  int status = 0;
  // Also reached after a failed write, so that the child is reaped.
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return written && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void BM_FfmpegCliLibx265_1080p(benchmark::State& state) {
  // Builds the pictures before the clock starts. Otherwise the short run would carry that cost and
  // the difference would come out too small.
  pictures();
  constexpr int warmup = 10;
  for (auto _ : state) {
    // The difference of two runs leaves out start-up and encoder creation,
    // which the in-process figure does not include either.
    const double small = runFfmpeg(warmup);
    const double full = runFfmpeg(warmup + kFrames);
    // The difference is used as a divisor and must be positive. With 0.9 s for 10 frames and 3.9 s
    // for 160, 150 frames took 3.0 s, or 50 fps.
    if (small < 0 || full < 0 || full <= small) {
      state.SkipWithError("ffmpeg failed (is it installed?)");
      return;
    }
    state.SetIterationTime(full - small);
    state.counters["fps"] = kFrames / (full - small);
  }
}
// One iteration already encodes 170 frames in two runs. Manual time makes the library use the
// difference reported through SetIterationTime.
BENCHMARK(BM_FfmpegCliLibx265_1080p)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_JpegEncode1080p(benchmark::State& state) {
  auto made = zelvo::JPEGEncoder::create(zelvo::PixelSize{kWidth, kHeight});
  if (!made) {
    state.SkipWithError("libjpeg-turbo did not start");
    return;
  }
  zelvo::JPEGEncoder& encoder = *made;
  const auto& input = pictures();
  std::int64_t index = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Nothing waits for the callback, so the byte total relies on encode calling it before it
    // returns.
    encoder.encode(input[index % kDistinctPictures], std::chrono::milliseconds(33 * index), false,
                   [&bytes](std::optional<zelvo::EncodedFrame> frame) { bytes += frame ? frame->data.size() : 0; });
    ++index;
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["kbit_per_frame"] = static_cast<double>(bytes) * 8 / 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_JpegEncode1080p)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_AacEncode(benchmark::State& state) {
  // Ten seconds of two tones in 10 ms buffers, as capture delivers them.
  constexpr std::size_t piece = 480;
  constexpr std::size_t buffers = 1000;
  std::vector<zelvo::PcmBuffer> input;
  for (std::size_t b = 0; b < buffers; ++b) {
    zelvo::PcmBuffer pcm;
    pcm.channels.assign(2, std::vector<float>(piece));
    for (std::size_t i = 0; i < piece; ++i) {
      // Time runs on across buffers (buffer 1 starts at 0.01 s), so the tones have no jumps at the
      // seams.
      const double t = double(b * piece + i) / 48000.0;
      pcm.channels[0][i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t));
      pcm.channels[1][i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 660 * t));
    }
    input.push_back(std::move(pcm));
  }
  const double audioSeconds = double(piece * buffers) / 48000.0;
  for (auto _ : state) {
    // A new encoder per iteration starts without state from the previous pass; its creation is
    // part of the measured time.
    auto encoder = zelvo::AACEncoder::create();
    if (!encoder) {
      state.SkipWithError("no AAC encoder");
      return;
    }
    std::size_t packets = 0;
    for (const auto& pcm : input) {
      packets += encoder->encode(pcm).size();
    }
    benchmark::DoNotOptimize(packets);
  }
  // Seconds of audio encoded per second of real time: 20 iterations of 10 s in 2 s give 100.
  state.counters["x_realtime"] =
      benchmark::Counter(audioSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AacEncode)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  zelvo::bench::SummaryReporter reporter;
  if (!reporter.run(argc, argv)) {
    return 1;
  }
  // Looks up by prefix because the library appends settings such as /iterations:150/real_time to
  // the names. A missing result becomes 0, which the checks below treat as nothing to print.
  const auto get = [&reporter](const std::string& prefix, const std::string& counter) {
    return reporter.firstCounter(prefix, counter).value_or(0);
  };

  const double hevc = get("BM_HevcEncode1080p", "fps");
  const double cli = get("BM_FfmpegCliLibx265_1080p", "fps");
  // Both figures are needed for the ratio, so the median time is also left out when ffmpeg gave no
  // result.
  if (hevc > 0 && cli > 0) {
    std::printf("HEVC 1920x1080: %.1f fps with colour conversion, ffmpeg libx265 %.1f fps, ratio %.2f (goal >= 0.9)\n",
                hevc, cli, hevc / cli);
    std::printf("HEVC median time from encode to completion: %.1f ms\n", get("BM_HevcEncode1080p", "median_ms"));
  }
  if (double jpeg = get("BM_JpegEncode1080p", "fps"); jpeg > 0) {
    std::printf("JPEG 1920x1080: %.1f fps\n", jpeg);
  }
  if (double aac = get("BM_AacEncode", "x_realtime"); aac > 0) {
    std::printf("AAC encoding: %.0f x real time\n", aac);
  }
  return 0;
}

// The stream pipeline's own cost: per video frame with an encoder that does
// no work, at 1920x1080, and per admitted input message.
#include "app/session/stream_pipeline.h"
#include "bench/support/null_session_parts.h"
#include "bench/support/summary_reporter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using namespace zelvo;

// Completes every picture at once with a few bytes, as a keyframe.
class NullEncoder final : public FrameEncoder {
public:
  VideoCodec codec() const override { return VideoCodec::hevc; }
  void encode(PixelBufferRef, MediaTime pts, bool forceKeyframe, Completion completion) override {
    EncodedFrame frame{Bytes(64, 0x5A), forceKeyframe, static_cast<std::uint64_t>(pts.count() / 1000), std::nullopt};
    if (first_) {
      frame.config = EncodedFrame::Config{1920, 1080, {Bytes(24, 1), Bytes(40, 2), Bytes(8, 3)}};
      first_ = false;
    }
    completion(std::move(frame));
  }
  void invalidate() override {}

private:
  bool first_ = true;
};

// Counts the video packets it is handed; drops everything.
class CountingLink final : public SessionLink {
public:
  void send(WireMessage message) override {
    if (std::holds_alternative<VideoPacket>(message)) {
      videos.fetch_add(1, std::memory_order_release);
    }
  }
  void close(CloseReason) override {}
  std::atomic<std::int64_t> videos{0};
};

struct Session {
  Session() {
    StreamPipeline::Options options;
    options.makeEncoder = [](VideoCodec, PixelSize, std::int64_t) { return std::make_shared<NullEncoder>(); };
    // No main thread here: statistics are only logged.
    pipeline = StreamPipeline::create(std::move(options));
    pipeline->configure(source, sink, std::nullopt);
    pipeline->attach(link);
    pipeline->receive(WireMessage(ControlMessage::ClientHello{1, {VideoCodec::hevc}, "bench"}), link);
    pipeline->currentStats();
  }
  std::shared_ptr<CountingLink> link = std::make_shared<CountingLink>();
  std::shared_ptr<bench::NullSource> source = std::make_shared<bench::NullSource>(PixelSize{1920, 1080});
  std::shared_ptr<bench::NullSink> sink = std::make_shared<bench::NullSink>();
  std::shared_ptr<StreamPipeline> pipeline;
};

// One frame at a time: pushed, encoded, sent and acknowledged, so each
// iteration is the full path of one frame through the pipeline's queue.
void BM_PipelineFrame(benchmark::State& state) {
  Session session;
  PixelBufferPool pool(1920, 1080);
  std::int64_t sent = 0;
  std::int64_t pts = 0;
  for (auto _ : state) {
    session.pipeline->push(pool.acquire(), MediaTime{pts += 33'333'333});
    ++sent;
    while (session.link->videos.load(std::memory_order_acquire) < sent) {
      std::this_thread::yield();
    }
    session.pipeline->receive(WireMessage(ControlMessage::FrameAck{static_cast<std::uint64_t>(sent)}), session.link);
  }
  const auto stats = session.pipeline->currentStats();
  if (stats.sent != sent) {
    state.SkipWithError("frames went missing");
  }
  state.counters["dropped"] = static_cast<double>(stats.dropped);
}
BENCHMARK(BM_PipelineFrame)->UseRealTime()->Unit(benchmark::kMicrosecond);

constexpr int kInputBatch = 1000;

// A batch of admitted pointer moves, handed over as the host's queue would.
void BM_AdmittedInput(benchmark::State& state) {
  Session session;
  session.pipeline->setAllowInput(true);
  session.pipeline->receive(WireMessage(ControlMessage::GeometryAck{1}), session.link);
  std::uint64_t sequence = 0;
  for (auto _ : state) {
    for (int i = 0; i < kInputBatch; ++i) {
      session.pipeline->receive(WireMessage(ControlMessage::Input{1, ++sequence, InputAction::MoveRelative{1.5, -0.5}}),
                                session.link);
    }
    session.pipeline->currentStats();
  }
  const auto stats = session.pipeline->currentStats();
  if (stats.inputs != static_cast<std::int64_t>(sequence) || stats.rejectedInputs != 0) {
    state.SkipWithError("input was refused");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kInputBatch);
}
BENCHMARK(BM_AdmittedInput)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The pipeline logs every 30th frame; keep that out of the figures.
  zelvo::bench::SummaryReporter reporter;
  if (!reporter.runWithoutLog(argc, argv)) {
    return 1;
  }
  for (const auto& [name, figures] : reporter.runs()) {
    const double micros = figures.seconds * 1e6;
    if (name.starts_with("BM_PipelineFrame")) {
      std::printf(
          "pipeline per frame at 1920x1080 with a null encoder: %.1f us/frame (a frame period at 30 fps is 33,333 "
          "us)\n",
          micros);
    } else if (name.starts_with("BM_AdmittedInput")) {
      std::printf("pipeline per admitted input message: %.2f us/message\n", micros / kInputBatch);
    }
  }
  return 0;
}

// The stream pipeline's own cost: per video frame with an encoder that does
// no work, at 1920x1080, and per admitted input message. Also what a flood
// of the largest texts costs the host: its memory growth and how long a
// ping behind the flood waits, with a sink that types at a real one's pace;
// and the same for a million dictations that each begin and never end.
#include "app/session/stream_pipeline.h"
#include "bench/support/null_session_parts.h"
#include "bench/support/summary_reporter.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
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

// Counts the video packets and stopped dictations it is handed, notes when
// the last pong went out; drops everything.
class CountingLink final : public SessionLink {
public:
  void send(WireMessage message) override {
    if (std::holds_alternative<VideoPacket>(message)) {
      videos.fetch_add(1, std::memory_order_release);
    } else if (const auto* control = std::get_if<ControlMessage>(&message);
               control && std::holds_alternative<ControlMessage::Pong>(*control)) {
      pongAt.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_release);
    } else if (control && std::holds_alternative<ControlMessage::DictationStopped>(*control)) {
      dictationsStopped.fetch_add(1, std::memory_order_relaxed);
    }
  }
  void close(CloseReason) override {}
  std::atomic<std::int64_t> videos{0};
  std::atomic<std::int64_t> dictationsStopped{0};
  std::atomic<std::chrono::steady_clock::rep> pongAt{0};
};

// Types as the XTEST sink does: it pauses 1.5 ms after every key pressed
// and every key let go.
class PacedSink final : public InputSink {
public:
  void handle(const InputAction&) override { std::this_thread::sleep_for(std::chrono::microseconds(1500)); }
  void insertText(const std::string& text) override {
    for (const char c : text) {
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
        std::this_thread::sleep_for(std::chrono::microseconds(3000));
      }
    }
  }
  bool switchSpace(SpaceDirection) override { return false; }
};

struct Session {
  explicit Session(std::shared_ptr<InputSink> inputSink = std::make_shared<bench::NullSink>())
      : sink(std::move(inputSink)) {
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
  std::shared_ptr<InputSink> sink;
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

// The process's resident memory.
std::int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0;
  std::int64_t resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// A session whose input the client may send, and what the host has grown
// by since it was opened.
struct FloodedSession : Session {
  explicit FloodedSession(std::shared_ptr<InputSink> inputSink) : Session(std::move(inputSink)) {
    pipeline->setAllowInput(true);
    pipeline->receive(WireMessage(ControlMessage::GeometryAck{1}), link);
    pipeline->currentStats();
    malloc_trim(0);
    residentBefore = residentBytes();
  }
  double growthMB() const { return static_cast<double>(residentBytes() - residentBefore) / 1e6; }
  // A ping behind what was sent: how long its pong took, in milliseconds.
  double pingWait() {
    const auto pinged = std::chrono::steady_clock::now();
    pipeline->receive(WireMessage(ControlMessage::Ping{1}), link);
    while (link->pongAt.load(std::memory_order_acquire) == 0) {
      std::this_thread::yield();
    }
    const auto ponged = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(link->pongAt.load()));
    return std::chrono::duration<double, std::milli>(ponged - pinged).count();
  }
  // What still waits is dropped rather than typed for hours.
  void end() {
    pipeline->setAllowInput(false);
    pipeline->detach(link);
    pipeline->currentStats();
  }
  std::int64_t residentBefore = 0;
};

constexpr int kFloodTexts = 1000;
// The pace at which a paired client got such texts through a real link:
// 2,000 of them in 12 s.
constexpr auto kFloodInterval = std::chrono::microseconds(6000);

// A paired client sends texts each just inside the limits (2,000 characters
// of a letter and 30 combining marks, 122 kB) as fast as the link takes
// them, then a ping: how much the host grew, how many texts it refused, and
// how long the ping waited.
void BM_TextFlood(benchmark::State& state) {
  std::string heaviest;
  for (std::size_t i = 0; i < StreamPipeline::maxTextCharacters; ++i) {
    heaviest += "a";
    for (int mark = 0; mark < 30; ++mark) {
      heaviest += "\xCC\x81";
    }
  }
  for (auto _ : state) {
    FloodedSession session(std::make_shared<PacedSink>());
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kFloodTexts; ++i) {
      std::this_thread::sleep_until(next += kFloodInterval);
      session.pipeline->receive(WireMessage(ControlMessage::Text{Uuid::random(), heaviest}), session.link);
    }
    state.counters["pong_ms"] = session.pingWait();
    const auto stats = session.pipeline->currentStats();
    state.counters["growth_MB"] = session.growthMB();
    state.counters["refused"] = static_cast<double>(stats.rejectedInputs);
    session.end();
  }
}
BENCHMARK(BM_TextFlood)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int kFloodDictations = 1'000'000;
// Handed over in batches that the pipeline has taken before the next, as a
// link whose reader keeps up with it does.
constexpr int kDictationBatch = 1000;

// A client begins a million dictations, each with another id, an empty
// transcript and no commit (about 100 MB on a link), then pings: how much
// the host grew and kept, how many dictations it stopped, and how long the
// ping waited.
void BM_DictationFlood(benchmark::State& state) {
  for (auto _ : state) {
    FloodedSession session(std::make_shared<bench::NullSink>());
    for (int sent = 0; sent < kFloodDictations; sent += kDictationBatch) {
      for (int i = 0; i < kDictationBatch; ++i) {
        session.pipeline->receive(WireMessage(ControlMessage::Dictation{Uuid::random(), 1, "", false}), session.link);
      }
      session.pipeline->currentStats();
    }
    state.counters["pong_ms"] = session.pingWait();
    state.counters["growth_MB"] = session.growthMB();
    state.counters["stopped"] = static_cast<double>(session.link->dictationsStopped.load());
    session.end();
  }
}
BENCHMARK(BM_DictationFlood)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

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
    } else if (name.starts_with("BM_TextFlood")) {
      std::printf(
          "flood of %d texts of 122 kB (%.0f MB) at a link's pace: host grew %.1f MB, %.0f refused, a ping after "
          "them waited %.1f ms\n",
          kFloodTexts, kFloodTexts * 0.122, figures.counters.at("growth_MB"), figures.counters.at("refused"),
          figures.counters.at("pong_ms"));
    } else if (name.starts_with("BM_DictationFlood")) {
      std::printf(
          "%d dictations begun and never ended: host grew %.1f MB in %.1f s, %.0f stopped, a ping after them "
          "waited %.1f ms\n",
          kFloodDictations, figures.counters.at("growth_MB"), figures.seconds, figures.counters.at("stopped"),
          figures.counters.at("pong_ms"));
    }
  }
  return 0;
}

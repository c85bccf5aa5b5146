// Typed text and live dictation through the stream pipeline into the XTEST
// input sink, and how late the pipeline answers pings meanwhile: 1,999
// distinct CJK characters in one text, 40 characters of a letter and 30
// combining marks each, and 3,000 dictations of one character each; also a
// burst of 3,000 updates of one dictation without a sink. A client of the X
// server takes the keys (and re-reads the keymap whenever it changes, as
// toolkits do), so a run ends when the last key has arrived. Also the
// pipeline's dictation bookkeeping alone, with a sink that injects nothing.
// And the main thread of a Qt application on the same server while 2,000
// distinct CJK characters are typed: every keymap change makes Qt reload its
// keymap there, as it does for the host's own dashboard.
//
// Always on a private Xvfb: the keys must never reach a real desktop.
#include "app/session/input/input_sink_xtest.h"
#include "app/session/input/temporary_keymap.h"
#include "app/session/stream_pipeline.h"
#include "app/session/x11/x11_connection.h"
#include "bench/support/main_thread_span.h"
#include "bench/support/null_session_parts.h"
#include "bench/support/summary_reporter.h"
#include "tests/support/x11/xvfb_process.h"

#include <benchmark/benchmark.h>
#include <poll.h>
#include <QAbstractEventDispatcher>
#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zelvo;
using Clock = std::chrono::steady_clock;

std::string gDisplay;

constexpr Rect kScreen{0, 0, 1280, 720};
constexpr std::size_t kDistinctCharacters = 1999;
constexpr std::size_t kMainThreadCharacters = 2000;
constexpr std::size_t kDictations = 3000;
// Characters of a letter and 30 combining marks, the most one may hold.
constexpr std::size_t kHeavyCharacters = 40;
constexpr std::size_t kMarksPerCharacter = 30;
constexpr auto kPingInterval = std::chrono::milliseconds(5);
constexpr auto kPatience = std::chrono::seconds(120);

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (c & 0x3F));
  return out;
}

// U+4E00 onwards: every character a different keysym.
std::string distinctCJK(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += utf8(U'\u4E00' + static_cast<char32_t>(i));
  }
  return text;
}

// A focused window of another client that counts the key releases reaching
// it and re-reads the whole keymap at every mapping change.
class KeyReceiver {
public:
  KeyReceiver() {
    connection_ = X11Connection::open(gDisplay);
    if (!connection_) {
      return;
    }
    const xcb_screen_t& screen = connection_->screen();
    window_ = xcb_generate_id(connection_->get());
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE};
    xcb_create_window(connection_->get(), XCB_COPY_FROM_PARENT, window_, screen.root, 0, 0, screen.width_in_pixels,
                      screen.height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen.root_visual,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(connection_->get(), window_);
    connection_->check(
        xcb_set_input_focus_checked(connection_->get(), XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME));
    thread_ = std::thread([this] { run(); });
  }
  ~KeyReceiver() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  bool ok() const { return connection_ != nullptr; }
  std::int64_t releases() const { return releases_.load(); }
  std::int64_t keymapReads() const { return keymapReads_.load(); }

  // Waits until `count` releases have arrived in all; the time they were
  // complete, or nothing on a timeout.
  std::optional<Clock::time_point> waitForReleases(std::int64_t count) {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      if (releases_.load() >= count) {
        return lastRelease_.load();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
  }

private:
  void run() {
    pollfd fd{xcb_get_file_descriptor(connection_->get()), POLLIN, 0};
    while (!stop_) {
      while (auto event = connection_->pollEvent()) {
        const std::uint8_t type = event->response_type & 0x7F;
        if (type == XCB_KEY_RELEASE) {
          lastRelease_ = Clock::now();
          releases_.fetch_add(1);
        } else if (type == XCB_MAPPING_NOTIFY) {
          const xcb_setup_t* setup = xcb_get_setup(connection_->get());
          connection_->reply(
              xcb_get_keyboard_mapping_reply,
              xcb_get_keyboard_mapping(connection_->get(), setup->min_keycode,
                                       static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)));
          keymapReads_.fetch_add(1);
        }
      }
      ::poll(&fd, 1, 20);
    }
  }

  std::unique_ptr<X11Connection> connection_;
  xcb_window_t window_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> releases_{0};
  std::atomic<std::int64_t> keymapReads_{0};
  std::atomic<Clock::time_point> lastRelease_{};
};

// Notes when each pong leaves the pipeline.
class PongLink final : public SessionLink {
public:
  void send(WireMessage message) override {
    if (const auto* control = std::get_if<ControlMessage>(&message)) {
      if (const auto* pong =
              std::get_if<ControlMessage::Pong>(&static_cast<const control::ControlMessageCases&>(*control))) {
        const std::lock_guard lock(mutex_);
        pongs_.emplace_back(pong->value, Clock::now());
      }
    }
  }
  void close(CloseReason) override {}

  std::vector<std::pair<std::uint64_t, Clock::time_point>> pongs() {
    const std::lock_guard lock(mutex_);
    return pongs_;
  }

private:
  std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, Clock::time_point>> pongs_;
};

class NullEncoder final : public FrameEncoder {
public:
  VideoCodec codec() const override { return VideoCodec::jpeg; }
  void encode(PixelBufferRef, MediaTime, bool, Completion completion) override { completion(std::nullopt); }
  void invalidate() override {}
};

// A pipeline serving one link with input admitted into `sink`.
struct Session {
  explicit Session(std::shared_ptr<InputSink> sink) {
    StreamPipeline::Options options;
    options.makeEncoder = [](VideoCodec, PixelSize, std::int64_t) { return std::make_shared<NullEncoder>(); };
    pipeline = StreamPipeline::create(std::move(options));
    pipeline->configure(std::make_shared<bench::NullSource>(PixelSize{1280, 720}), std::move(sink), std::nullopt);
    pipeline->attach(link);
    pipeline->setAllowInput(true);
    receive(ControlMessage::ClientHello{1, {VideoCodec::jpeg}, "bench"});
    receive(ControlMessage::GeometryAck{1});
    pipeline->currentStats();
  }
  ~Session() {
    pipeline->detach(link);
    pipeline->currentStats();
  }
  void receive(ControlMessage message) { pipeline->receive(WireMessage(std::move(message)), link); }

  std::shared_ptr<PongLink> link = std::make_shared<PongLink>();
  std::shared_ptr<StreamPipeline> pipeline;
};

// Sends a ping every few milliseconds until stopped, and tells how long each
// waited for its pong.
class Pinger {
public:
  explicit Pinger(Session& session) : session_(session) {
    thread_ = std::thread([this] {
      while (!stop_) {
        sent_.push_back(Clock::now());
        session_.receive(ControlMessage::Ping{sent_.size() - 1});
        std::this_thread::sleep_for(kPingInterval);
      }
    });
  }
  // Stops, waits for every pong, and returns the waits in milliseconds,
  // sorted.
  std::vector<double> finish() {
    stop_ = true;
    thread_.join();
    session_.pipeline->currentStats();  // every ping has been answered now
    std::vector<double> waits;
    for (const auto& [value, at] : session_.link->pongs()) {
      waits.push_back(std::chrono::duration<double, std::milli>(at - sent_.at(value)).count());
    }
    std::sort(waits.begin(), waits.end());
    return waits;
  }

private:
  Session& session_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::vector<Clock::time_point> sent_;
};

void reportPongs(benchmark::State& state, const std::vector<double>& waits) {
  if (waits.empty()) {
    state.SkipWithError("no pong");
    return;
  }
  state.counters["pong_median_ms"] = waits[waits.size() / 2];
  state.counters["pong_p99_ms"] = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
  state.counters["pong_max_ms"] = waits.back();
  state.counters["pings"] = static_cast<double>(waits.size());
}

// Runs `load` through a pipeline into the XTEST sink while pinging it; the
// iteration's time is until `keys` more key releases reached the receiver.
template <typename Load>
void typeUnderPings(benchmark::State& state, std::int64_t keys, Load load) {
  KeyReceiver receiver;
  std::shared_ptr<InputSink> sink = XTestEventSink::create(kScreen, gDisplay);
  if (!receiver.ok() || !sink) {
    state.SkipWithError("no X server");
    return;
  }
  for (auto _ : state) {
    Session session(sink);
    const std::int64_t before = receiver.releases();
    const std::int64_t readsBefore = receiver.keymapReads();
    const auto start = Clock::now();
    Pinger pinger(session);
    load(session);
    const std::optional<Clock::time_point> done = receiver.waitForReleases(before + keys);
    const std::vector<double> waits = pinger.finish();
    if (!done) {
      state.SkipWithError("the keys did not all arrive");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(*done - start).count());
    reportPongs(state, waits);
    state.counters["keymap_reads"] = static_cast<double>(receiver.keymapReads() - readsBefore);
  }
}

void BM_TypeDistinctCJK(benchmark::State& state) {
  const std::string text = distinctCJK(kDistinctCharacters);
  typeUnderPings(state, kDistinctCharacters, [&](Session& session) {
    session.receive(ControlMessage::Text{Uuid::random(), text});
  });
}
BENCHMARK(BM_TypeDistinctCJK)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The main thread of this Qt application, connected to the same X server,
// while the pipeline types 2,000 distinct CJK characters into another
// client's window: its longest stretch away from its event loop, and its CPU
// time, all spent reloading the keymap at each change.
void BM_MainThreadWhileTypingDistinctCJK(benchmark::State& state) {
  const std::string text = distinctCJK(kMainThreadCharacters);
  KeyReceiver receiver;
  std::shared_ptr<InputSink> sink = XTestEventSink::create(kScreen, gDisplay);
  if (!receiver.ok() || !sink) {
    state.SkipWithError("no X server");
    return;
  }
  for (auto _ : state) {
    // The keymap changes of earlier runs, while this thread served no
    // events, are handled before the measure starts.
    while (QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents)) {
    }
    Session session(sink);
    const std::int64_t releases = receiver.releases() + static_cast<std::int64_t>(kMainThreadCharacters);
    const std::int64_t readsBefore = receiver.keymapReads();
    const std::optional<bench::Span> span = bench::measure(
        [&] {
          session.receive(ControlMessage::Text{Uuid::random(), text});
        },
        [&] { return receiver.releases() >= releases; });
    if (!span) {
      state.SkipWithError("the keys did not all arrive");
      return;
    }
    state.SetIterationTime(span->wallSeconds);
    state.counters["longest_ms"] = span->longestSeconds * 1e3;
    state.counters["longest_cpu_ms"] = span->longestCpuSeconds * 1e3;
    state.counters["main_ms"] = span->mainSeconds * 1e3;
    state.counters["keymap_changes"] = static_cast<double>(receiver.keymapReads() - readsBefore);
  }
}
BENCHMARK(BM_MainThreadWhileTypingDistinctCJK)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Each character a letter and 30 marks: 31 keys that the pipeline must not
// type in one go.
void BM_TypeHeavyCharacters(benchmark::State& state) {
  std::string text;
  for (std::size_t i = 0; i < kHeavyCharacters; ++i) {
    text += "a";
    for (std::size_t mark = 0; mark < kMarksPerCharacter; ++mark) {
      text += utf8(U'\u0301');
    }
  }
  typeUnderPings(state, kHeavyCharacters * (1 + kMarksPerCharacter), [&](Session& session) {
    session.receive(ControlMessage::Text{Uuid::random(), text});
  });
}
BENCHMARK(BM_TypeHeavyCharacters)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Each dictation types one of a few characters and stays open.
void BM_DictationIds(benchmark::State& state) {
  std::vector<std::string> words;
  for (char32_t c = U'\u5B57'; words.size() < 8; ++c) {
    words.push_back(utf8(c));
  }
  typeUnderPings(state, kDictations, [&](Session& session) {
    for (std::size_t i = 0; i < kDictations; ++i) {
      session.receive(ControlMessage::Dictation{Uuid::random(), 1, words[i % words.size()], false});
    }
  });
}
BENCHMARK(BM_DictationIds)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The keymap's share of typing: one new keysym lent per call, as when
// every character of a text is a different one, while the receiver re-reads
// the keymap at every change. Per character.
void BM_LendKeycodeForNewCharacter(benchmark::State& state) {
  KeyReceiver receiver;
  std::unique_ptr<X11Connection> connection = X11Connection::open(gDisplay);
  if (!receiver.ok() || !connection) {
    state.SkipWithError("no X server");
    return;
  }
  TemporaryKeymap keymap(*connection);
  TemporaryKeymap::Bindings bindings;
  std::uint32_t next = 0x01004E00;
  for (auto _ : state) {
    const std::uint32_t keysym[1] = {next++};
    if (keymap.bindPrefix(keysym, bindings) != 1) {
      state.SkipWithError("no keycode lent");
      return;
    }
  }
  keymap.restore();
  // Given back before the next run reads the keymap on its own connection.
  connection->reply(xcb_get_input_focus_reply, xcb_get_input_focus(connection->get()));
}
BENCHMARK(BM_LendKeycodeForNewCharacter)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Bookkeeping only: 3,000 dictations open, then one of them dictates a
// 2,000-character transcript one character per revision (every message
// carries the whole transcript so far). Per message.
void BM_DictationBookkeeping(benchmark::State& state) {
  const std::string transcript = distinctCJK(LiveComposition::maxLength);
  std::vector<std::string> revisions;
  for (std::size_t n = 1; n <= LiveComposition::maxLength; ++n) {
    revisions.push_back(transcript.substr(0, 3 * n));
  }
  for (auto _ : state) {
    Session session(std::make_shared<bench::NullSink>());
    for (std::size_t i = 0; i < kDictations; ++i) {
      session.receive(ControlMessage::Dictation{Uuid::random(), 1, "x", false});
    }
    const Uuid id = Uuid::random();
    for (std::size_t n = 0; n < revisions.size(); ++n) {
      session.receive(ControlMessage::Dictation{id, n + 1, revisions[n], false});
    }
    session.pipeline->currentStats();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kDictations + revisions.size()));
}
BENCHMARK(BM_DictationBookkeeping)->UseRealTime()->Unit(benchmark::kMillisecond);

// A burst of 3,000 updates of one dictation (every message carries the
// whole transcript so far, one character longer each time), then pings
// every few milliseconds, with a sink that injects nothing: how long the
// burst's bookkeeping holds up the pongs.
void BM_DictationBurstPings(benchmark::State& state) {
  const std::string transcript = distinctCJK(kDictations);
  std::vector<std::string> revisions;
  for (std::size_t n = 1; n <= kDictations; ++n) {
    revisions.push_back(transcript.substr(0, 3 * n));
  }
  for (auto _ : state) {
    Session session(std::make_shared<bench::NullSink>());
    const auto start = Clock::now();
    const Uuid id = Uuid::random();
    for (std::size_t n = 0; n < revisions.size(); ++n) {
      session.receive(ControlMessage::Dictation{id, n + 1, revisions[n], false});
    }
    // The first ping right behind the burst.
    Pinger pinger(session);
    session.pipeline->currentStats();
    const auto done = Clock::now();
    // A few more pings after the burst, so that the run has some either way.
    std::this_thread::sleep_for(4 * kPingInterval);
    const std::vector<double> waits = pinger.finish();
    state.SetIterationTime(std::chrono::duration<double>(done - start).count());
    reportPongs(state, waits);
  }
}
BENCHMARK(BM_DictationBurstPings)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A new server's keymap may still be coming up: wait until it has the empty
// keycodes that typing borrows.
bool keymapSettled() {
  const std::unique_ptr<X11Connection> connection = X11Connection::open(gDisplay);
  if (!connection) {
    return false;
  }
  const xcb_setup_t* setup = xcb_get_setup(connection->get());
  const int rows = setup->max_keycode - setup->min_keycode + 1;
  for (int attempt = 0; attempt < 500; ++attempt) {
    const auto reply = connection->reply(
        xcb_get_keyboard_mapping_reply,
        xcb_get_keyboard_mapping(connection->get(), setup->min_keycode, static_cast<std::uint8_t>(rows)));
    if (reply && reply->keysyms_per_keycode > 0) {
      const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
      const int width = reply->keysyms_per_keycode;
      for (int row = 0; row < rows; ++row) {
        if (std::all_of(keysyms + row * width, keysyms + (row + 1) * width, [](xcb_keysym_t k) { return k == 0; })) {
          return true;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  zelvo::testing::XvfbProcess server({"-screen", "0", "1280x720x24"});
  if (server.display().empty()) {
    std::fprintf(stderr, "bench_input: Xvfb could not be started\n");
    return 1;
  }
  gDisplay = server.display();
  if (!keymapSettled()) {
    std::fprintf(stderr, "bench_input: the X server's keymap has no empty keycode\n");
    return 1;
  }
  // A Qt application of the same server, as the host's dashboard is.
  setenv("DISPLAY", gDisplay.c_str(), 1);
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication application(argc, argv);
  // The pipeline logs every text; keep that out of the figures.
  zelvo::bench::SummaryReporter reporter;
  if (!reporter.runWithoutLog(argc, argv)) {
    return 1;
  }
  for (const auto& [name, figures] : reporter.runs()) {
    const auto counter = [&](const char* key) {
      const auto found = figures.counters.find(key);
      return found == figures.counters.end() ? 0.0 : found->second;
    };
    if (name.starts_with("BM_TypeHeavyCharacters")) {
      std::printf(
          "40 characters of a letter and 30 marks typed: all keys arrived after %.2f s; pongs median %.1f ms, p99 "
          "%.1f ms, max %.1f ms\n",
          figures.seconds, counter("pong_median_ms"), counter("pong_p99_ms"), counter("pong_max_ms"));
    } else if (name.starts_with("BM_TypeDistinctCJK") || name.starts_with("BM_DictationIds")) {
      std::printf(
          "%s: all keys arrived after %.2f s; pongs median %.1f ms, p99 %.1f ms, max %.1f ms (a frame "
          "period is 33 ms)\n",
          name.starts_with("BM_Type") ? "1,999 distinct CJK characters typed" : "3,000 dictation ids", figures.seconds,
          counter("pong_median_ms"), counter("pong_p99_ms"), counter("pong_max_ms"));
    } else if (name.starts_with("BM_DictationBurstPings")) {
      std::printf(
          "3,000 updates of one dictation in a burst: all handled after %.0f ms; pongs median %.1f ms, p99 %.1f "
          "ms, max %.1f ms\n",
          figures.seconds * 1e3, counter("pong_median_ms"), counter("pong_p99_ms"), counter("pong_max_ms"));
    } else if (name.starts_with("BM_MainThreadWhileTypingDistinctCJK")) {
      std::printf(
          "2,000 distinct CJK characters typed: a Qt application's main thread held at most %.1f ms (%.1f ms of "
          "CPU), %.0f ms of CPU in all over %.2f s; %.0f keymap changes\n",
          counter("longest_ms"), counter("longest_cpu_ms"), counter("main_ms"), figures.seconds,
          counter("keymap_changes"));
    } else if (name.starts_with("BM_LendKeycodeForNewCharacter")) {
      std::printf("keymap cost per new character: %.1f us\n", figures.seconds * 1e6);
    } else if (name.starts_with("BM_DictationBookkeeping")) {
      std::printf(
          "dictation bookkeeping: %.1f us per message (3,000 open dictations, one transcript growing to "
          "2,000 characters)\n",
          figures.seconds * 1e6 / (kDictations + LiveComposition::maxLength));
    }
  }
  return 0;
}

// Bursts of every request the client can send, each with the host in the
// state where it costs most, sent over loopback by a client that has said
// hello and streams, while the controller runs on the Qt main thread of an
// application on the system's real services: a private X server whose
// screen can grow, two monitors, openbox with four desktops, an installed
// application running with ten windows, a clipboard owned by another
// program, the sound server of the test services, and a virtual display,
// sound or files under way where the request touches them.
//
// Reported for each: the main thread's longest stretch away from its event
// loop (a frame at 30 Hz is 33 ms) with its CPU time, and the main thread's
// CPU time in all, until the burst has settled (the ping sent after it
// answered, the last message's outcome told where it has one, then a quiet
// second); the X connections this process opened and the processes it
// started meanwhile; the resident memory and threads kept once settled;
// how long the ping sent after the burst waited for its pong. A burst that
// has not settled within its limit is reported with what it did so far.
#include "app/host/host_controller.h"
#include "bench/requests/bench_host.h"
#include "bench/requests/primed_desktop.h"
#include "bench/support/main_thread_span.h"
#include "bench/support/process_starts.h"
#include "bench/support/summary_reporter.h"
#include "bench/support/x_connection_audit.h"
#include "core/protocol/file_chunk.h"
#include "core/protocol/uuid.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zelvo;
using bench::BenchHost;
using bench::Phone;
using M = ControlMessage;
using Clock = std::chrono::steady_clock;

bench::PrimedDesktop* gDesktop = nullptr;
std::unique_ptr<bench::XConnectionAudit> gAudit;
std::unique_ptr<bench::ProcessStarts> gStarts;

// A figure of /proc/self/status ("VmRSS" in kB, "Threads").
double status(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key + ":")) {
      return std::stod(line.substr(key.size() + 1));
    }
  }
  return 0;
}
double residentMB(const char* key = "VmRSS") { return status(key) / 1024.0; }
// What the process holds, not what the allocator keeps for later: the
// arenas of many threads would otherwise read as memory kept.
double heldMB() {
  ::malloc_trim(0);
  return residentMB();
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double processSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What the messages of a burst refer to, read once the host is primed.
struct Scene {
  std::vector<std::uint32_t> monitors;
  std::uint32_t virtualDisplay = 0;
  std::vector<std::int32_t> windows;
  std::vector<Uuid> files;  // transfers under way
};

struct Case {
  const char* name;
  std::size_t count;
  // Whether the user allows control.
  bool control = true;
  // Puts the host in the state the burst needs; false when it cannot be.
  std::function<bool(BenchHost&, Scene&)> prime = {};
  // Sends the i-th message (or messages) of the burst, on the sending thread.
  std::function<void(Phone&, const Scene&, std::size_t i)> send = {};
  // The last message's outcome holds and has been told.
  std::function<bool(BenchHost&, const Scene&)> outcome = {};
  // How long the burst may take to settle.
  std::chrono::seconds limit{90};
};

// Settled: a second in which the main thread never stayed away from its
// event loop for more than 50 ms and the whole process used less than a
// fifth of a processor. Called from the event loop, at least every 2 ms.
class Quiet {
public:
  static constexpr auto window = std::chrono::seconds(1);
  bool operator()() {
    const auto now = Clock::now();
    if (now - last_ > std::chrono::milliseconds(50)) {
      restart(now);
    }
    last_ = now;
    if (now - since_ < window) return false;
    if (processSeconds() - cpuSince_ < 0.2) return true;
    restart(now);
    return false;
  }
  void restart(Clock::time_point now = Clock::now()) {
    since_ = now;
    last_ = now;
    cpuSince_ = processSeconds();
  }

private:
  Clock::time_point since_ = Clock::now();
  Clock::time_point last_ = Clock::now();
  double cpuSince_ = processSeconds();
};

// Before a burst: what the priming started has settled, or ten seconds
// have passed.
void settle() {
  Quiet quiet;
  BenchHost::runUntil([&] { return quiet(); }, std::chrono::seconds(10));
}

// Priming.

constexpr double phoneAspect = 2.1667;

bool withVirtualDisplay(BenchHost& host, Scene& scene) {
  host.phone->send(M(M::PhoneDisplay{true, phoneAspect}));
  if (!BenchHost::runUntil([&] {
        const auto state = host.phone->last<M::PhoneDisplayState>();
        const auto selected = host.controller->selectedDisplayID();
        return host.controller->phoneDisplayActive() && state && state->active &&
               std::find(scene.monitors.begin(), scene.monitors.end(), selected) == scene.monitors.end();
      })) {
    return false;
  }
  scene.virtualDisplay = host.controller->selectedDisplayID();
  return true;
}

bool withSound(BenchHost& host, Scene&) {
  host.phone->send(M(M::AudioListen{true}));
  return BenchHost::runUntil([&] {
    const auto state = host.phone->last<M::AudioState>();
    return state && state->active;
  });
}

bool pingAnswered(BenchHost& host) {
  const auto value = host.phone->ping();
  return BenchHost::runUntil([&] { return host.phone->pongAt(value).has_value(); });
}

// As many transfers as the host takes at once, each with a first piece.
bool withFiles(BenchHost& host, Scene& scene) {
  for (std::size_t i = 0; i < 8; ++i) {
    const Uuid id = Uuid::random();
    scene.files.push_back(id);
    host.phone->send(M(M::FileStart{id, "under-way-" + std::to_string(i) + ".bin", 64 << 20}));
    host.phone->send(WireMessage(FileChunk{id, 0, Bytes(65536, 7)}));
  }
  return pingAnswered(host);
}

bool withClipboardSync(BenchHost& host, Scene&) {
  host.phone->send(M(M::ClipboardSync{true}));
  return pingAnswered(host);
}

// Bursts.

Bytes pictureBytes(int seed) {
  QImage image(512, 512, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      line[x] = qRgb((x * 7 + seed) & 255, (y * 3 + x) & 255, (x ^ y) & 255);
    }
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return Bytes(png.begin(), png.end());
}

template <typename Message>
std::function<void(Phone&, const Scene&, std::size_t)> each(std::function<Message(const Scene&, std::size_t)> make) {
  return [make = std::move(make)](Phone& phone, const Scene& scene, std::size_t i) { phone.send(M(make(scene, i))); };
}

// The display is captured and the client told it is selected.
bool showing(BenchHost& host, std::uint32_t display) {
  const auto list = host.phone->last<M::Displays>();
  const auto& source = host.controller->source();
  return source && source->info().id == display && list && list->selected == display;
}

std::vector<Uuid> randomIDs(std::size_t count) {
  std::vector<Uuid> ids;
  for (std::size_t k = 0; k < count; ++k) ids.push_back(Uuid::random());
  return ids;
}

std::vector<Case> cases() {
  using Pictures = std::vector<Bytes>;
  return {
      // The stream set up again and again for the same codecs.
      {.name = "clientHello",
       .count = 100,
       .send = each<M::ClientHello>([](const Scene&, std::size_t) {
         return M::ClientHello{ZelvoProtocol::version, {VideoCodec::hevc}, "bench"};
       })},
      {.name = "geometryAck",
       .count = 1000,
       .send = [](Phone& phone, const Scene&, std::size_t) { phone.send(M(M::GeometryAck{phone.revision()})); }},
      {.name = "frameAck", .count = 1000, .send = each<M::FrameAck>([](const Scene&, std::size_t i) {
                                            return M::FrameAck{i + 1};
                                          })},
      {.name = "requestKeyframe", .count = 1000, .send = each<M::RequestKeyframe>([](const Scene&, std::size_t) {
                                                   return M::RequestKeyframe{};
                                                 })},
      {.name = "input",
       .count = 1000,
       .send =
           [](Phone& phone, const Scene&, std::size_t i) {
             const double x = i % 2 == 0 ? 200 : 1600;
             phone.send(M(M::Input{phone.revision(), i + 1, InputAction::MoveAbsolute{x, 300}}));
           }},
      // One character each that no key of the keymap has.
      {.name = "text", .count = 300, .send = each<M::Text>([](const Scene&, std::size_t) {
                                       return M::Text{Uuid::random(), "\u6f22"};
                                     })},
      {.name = "selectDisplay",
       .count = 1000,
       .send =
           each<M::SelectDisplay>([](const Scene& s, std::size_t i) { return M::SelectDisplay{s.monitors[i % 2]}; }),
       .outcome = [](BenchHost& h, const Scene& s) { return showing(h, s.monitors[1]); }},
      {.name = "selectDisplay/virtual",
       .count = 1000,
       .prime = withVirtualDisplay,
       .send = each<M::SelectDisplay>([](const Scene& s, std::size_t i) {
         return M::SelectDisplay{i % 2 == 0 ? s.monitors[0] : s.virtualDisplay};
       }),
       .outcome = [](BenchHost& h, const Scene& s) { return showing(h, s.virtualDisplay); }},
      {.name = "viewport",
       .count = 1000,
       .send = each<M::Viewport>([](const Scene&, std::size_t i) {
         return i % 2 == 0 ? M::Viewport{Rect{0, 0, 960, 540}} : M::Viewport{std::nullopt};
       })},
      {.name = "phoneDisplay",
       .count = 200,
       .send = each<M::PhoneDisplay>([](const Scene&, std::size_t i) {
         return M::PhoneDisplay{i % 2 == 1, phoneAspect};
       }),
       .outcome =
           [](BenchHost& h, const Scene& s) {
             // Made and selected, or refused by the server: told so.
             const auto state = h.phone->last<M::PhoneDisplayState>();
             const bool active = h.controller->phoneDisplayActive();
             const auto selected = h.controller->selectedDisplayID();
             return state && state->active == active &&
                    (!active || std::find(s.monitors.begin(), s.monitors.end(), selected) == s.monitors.end());
           }},
      {.name = "phoneDisplayExclusive",
       .count = 1000,
       .prime = withVirtualDisplay,
       .send = each<M::PhoneDisplayExclusive>(
           [](const Scene&, std::size_t i) { return M::PhoneDisplayExclusive{i % 2 == 0}; })},
      {.name = "phoneDisplayExclusive/viewOnly",
       .count = 1000,
       .control = false,
       .prime = withVirtualDisplay,
       .send =
           each<M::PhoneDisplayExclusive>([](const Scene&, std::size_t) { return M::PhoneDisplayExclusive{true}; })},
      // Over the ten windows in turn.
      {.name = "activateApp", .count = 1000, .send = each<M::ActivateApp>([](const Scene& s, std::size_t i) {
                                               return M::ActivateApp{s.windows[i % s.windows.size()]};
                                             })},
      {.name = "pinnedApps",
       .count = 150,
       .send =
           [](Phone& phone, const Scene&, std::size_t i) {
             // Every list differs; the last pins the installed one first.
             std::vector<std::string> ids;
             ids.reserve(20000);
             ids.push_back(i + 1 == 150 ? bench::PrimedDesktop::appID : "org.example.Other" + std::to_string(i));
             for (int k = 1; k < 20000; ++k) ids.push_back("org.example.Pinned" + std::to_string(k));
             phone.send(M(M::PinnedApps{std::move(ids)}));
           },
       .outcome =
           [](BenchHost& h, const Scene&) {
             const auto list = h.phone->last<M::Apps>();
             return list && !list->apps.empty() &&
                    list->apps.front().bundleID == std::optional<std::string>(bench::PrimedDesktop::appID);
           }},
      // The application runs already, with windows.
      {.name = "openApp", .count = 100, .send = each<M::OpenApp>([](const Scene&, std::size_t) {
                                          return M::OpenApp{bench::PrimedDesktop::appID};
                                        })},
      {.name = "space",
       .count = 1000,
       .send = each<M::Space>([](const Scene&, std::size_t i) {
         return M::Space{i + 1, i % 2 == 0 ? SpaceDirection::right : SpaceDirection::left};
       })},
      {.name = "space/viewOnly",
       .count = 1000,
       .control = false,
       .send = each<M::Space>([](const Scene&, std::size_t i) {
         return M::Space{i + 1, SpaceDirection::right};
       })},
      {.name = "clipboard/text",
       .count = 200,
       .prime = withClipboardSync,
       .send = each<M::Clipboard>([](const Scene&, std::size_t i) {
         return M::Clipboard{std::string(100'000, static_cast<char>('a' + i % 26)), std::nullopt, false};
       })},
      {.name = "clipboard/picture",
       .count = 50,
       .prime = withClipboardSync,
       .send =
           [pictures = std::make_shared<Pictures>(Pictures{pictureBytes(1), pictureBytes(2)})](
               Phone& phone, const Scene&, std::size_t i) {
             phone.send(M(M::Clipboard{std::nullopt, (*pictures)[i % 2], false}));
           }},
      // Another program owns the clipboard.
      {.name = "clipboardSync", .count = 1000, .send = each<M::ClipboardSync>([](const Scene&, std::size_t i) {
                                                 return M::ClipboardSync{i % 2 == 0};
                                               })},
      {.name = "fileStart",
       .count = 200,
       .send =
           [](Phone& phone, const Scene&, std::size_t i) {
             const Uuid id = Uuid::random();
             phone.send(M(M::FileStart{id, "burst-" + std::to_string(i) + ".bin", 1 << 20}));
             phone.send(WireMessage(FileChunk{id, 0, Bytes(65536, 1)}));
           }},
      {.name = "fileStart/viewOnly",
       .count = 1000,
       .control = false,
       .send = each<M::FileStart>([](const Scene&, std::size_t i) {
         return M::FileStart{Uuid::random(), "refused-" + std::to_string(i) + ".bin", 1 << 20};
       })},
      // The transfers under way, then ids of none.
      {.name = "fileCancel",
       .count = 1000,
       .prime = withFiles,
       .send = each<M::FileCancel>([](const Scene& s, std::size_t i) {
         return M::FileCancel{i < s.files.size() ? s.files[i] : Uuid::random()};
       })},
      {.name = "audioListen",
       .count = 1000,
       .prime = withSound,
       .send = each<M::AudioListen>([](const Scene&, std::size_t i) { return M::AudioListen{i % 2 == 1}; }),
       .outcome =
           [](BenchHost& h, const Scene&) {
             const auto state = h.phone->last<M::AudioState>();
             return h.controller->audioWanted() && state && state->active;
           }},
      // Twelve dictations at once, four more than the host keeps open.
      {.name = "dictation",
       .count = 1000,
       .send =
           [ids = std::make_shared<std::vector<Uuid>>(randomIDs(12))](Phone& phone, const Scene&, std::size_t i) {
             const std::string words = "hello world, this is a dictation";
             const std::size_t round = i / ids->size();
             phone.send(M(M::Dictation{(*ids)[i % ids->size()], round + 1,
                                       words.substr(0, std::min(words.size(), round + 1)), false}));
           }},
      {.name = "disconnectAction", .count = 1000, .send = each<M::DisconnectAction>([](const Scene&, std::size_t i) {
                                                    return M::DisconnectAction{i % 2 == 0
                                                                                   ? DisconnectAction::sleepDisplay
                                                                                   : DisconnectAction::nothing};
                                                  })},
      {.name = "ping", .count = 1000, .send = each<M::Ping>([](const Scene&, std::size_t i) {
                                        return M::Ping{1'000'000 + i};
                                      })},
  };
}

void runCase(benchmark::State& state, const Case& burst) {
  for (auto _ : state) {
    const auto before = gStarts ? gStarts->running() : std::vector<pid_t>{};
    {
      BenchHost host;
      if (!host.make(burst.control)) {
        state.SkipWithError("the host or its client did not come up");
        return;
      }
      Scene scene;
      for (const auto& monitor : gDesktop->monitors()) scene.monitors.push_back(monitor.id);
      scene.windows = gDesktop->windowPIDs();
      if (burst.prime && !burst.prime(host, scene)) {
        state.SkipWithError("the host could not be put in the burst's state");
        return;
      }
      settle();

      const pid_t self = ::getpid();
      if (gAudit) gAudit->openedSinceLast(self);
      const std::size_t startsBefore = gStarts ? gStarts->started() : 0;
      const double rssBefore = heldMB();
      const double threadsBefore = status("Threads");
      resetPeak();

      std::atomic<bool> sent{false};
      std::uint64_t ping = 0;
      Clock::time_point pingSent;
      std::optional<Clock::time_point> pong;
      Quiet quiet;
      // Looked at every 20 ms: the looking is the main thread's work too.
      Clock::time_point outcomeChecked;
      bool outcomeHeld = !burst.outcome;
      const auto outcome = [&] {
        if (!outcomeHeld && Clock::now() - outcomeChecked > std::chrono::milliseconds(20)) {
          outcomeHeld = burst.outcome(host, scene);
          outcomeChecked = Clock::now();
        }
        return outcomeHeld;
      };
      std::thread sender;
      const bench::Span span = bench::measureWithin(
          [&] {
            sender = std::thread([&] {
              for (std::size_t i = 0; i < burst.count; ++i) burst.send(*host.phone, scene, i);
              pingSent = Clock::now();
              ping = host.phone->ping();
              sent = true;
            });
          },
          [&] {
            if (host.phone->closed()) return true;
            if (!sent || !(pong = host.phone->pongAt(ping)) || !outcome()) {
              quiet.restart();
              return false;
            }
            return quiet();
          },
          burst.limit);
      sender.join();
      if (!pong) pong = host.phone->pongAt(ping);
      if (const auto closed = host.phone->closed()) {
        state.SkipWithError(("the host ended the session: " + *closed).c_str());
        return;
      }

      state.SetIterationTime(span.wallSeconds);
      state.counters["count"] = static_cast<double>(burst.count);
      state.counters["longest_ms"] = span.longestSeconds * 1e3;
      state.counters["longest_cpu_ms"] = span.longestCpuSeconds * 1e3;
      state.counters["main_ms"] = span.mainSeconds * 1e3;
      // The quiet second is not part of the burst's work.
      state.counters["settled_s"] =
          span.finished ? span.wallSeconds - std::chrono::duration<double>(Quiet::window).count() : -1;
      state.counters["pong_ms"] = pong ? std::chrono::duration<double, std::milli>(*pong - pingSent).count() : -1;
      state.counters["x_connections"] = gAudit ? static_cast<double>(gAudit->openedSinceLast(self)) : -1;
      state.counters["processes"] = gStarts ? static_cast<double>(gStarts->started() - startsBefore) : -1;
      state.counters["rss_kept_mb"] = heldMB() - rssBefore;
      state.counters["rss_peak_mb"] = residentMB("VmHWM") - rssBefore;
      state.counters["threads_kept"] = status("Threads") - threadsBefore;
    }
    // What the burst launched (the application opened again) goes with it.
    if (gStarts) {
      for (const pid_t pid : gStarts->running()) {
        if (std::find(before.begin(), before.end(), pid) == before.end()) ::kill(pid, SIGTERM);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], bench::PrimedDesktop::windowArgument) == 0) {
    return bench::PrimedDesktop::runWindow();
  }
  // Before anything is started, so that every process the host starts is seen.
  gStarts = bench::ProcessStarts::open();
  if (!gStarts) {
    std::fprintf(stderr, "bench_requests: processes started are not counted (the kernel's process events need root)\n");
  }
  bench::PrimedDesktop desktop;
  if (!desktop.start(std::filesystem::read_symlink("/proc/self/exe").string())) {
    return 1;
  }
  gDesktop = &desktop;
  gAudit = std::make_unique<bench::XConnectionAudit>(desktop.auditLog());
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);

  static const std::vector<Case> table = cases();
  for (const Case& burst : table) {
    benchmark::RegisterBenchmark((std::string("BM_Burst/") + burst.name).c_str(),
                                 [&burst](benchmark::State& state) { runCase(state, burst); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  bench::SummaryReporter reporter;
  if (!reporter.runWithoutLog(argc, argv)) {
    return 1;
  }
  std::printf("\n%-32s %6s %11s %9s %7s %6s %9s %8s %9s\n", "request", "burst", "longest ms", "settled s", "X conn",
              "procs", "kept MB", "threads", "pong ms");
  for (const Case& burst : table) {
    const std::string run = std::string("BM_Burst/") + burst.name + "/iterations:1/manual_time";
    if (!reporter.counter(run, "count")) continue;
    const auto counter = [&](const char* name) { return reporter.counter(run, name).value_or(-1); };
    std::printf("%-32s %6.0f %11.1f %9.2f %7.0f %6.0f %+9.1f %+8.0f %9.1f\n", burst.name, counter("count"),
                counter("longest_ms"), counter("settled_s"), counter("x_connections"), counter("processes"),
                counter("rss_kept_mb"), counter("threads_kept"), counter("pong_ms"));
  }
  std::printf("(a frame at 30 Hz is 33 ms; settled -1: not within the burst's limit; pong -1: never answered)\n");
  return 0;
}

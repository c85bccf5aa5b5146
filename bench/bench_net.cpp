// The link over loopback TCP: sealed video-sized messages streamed from host
// to client through the whole stack, against a bare TCP socket pair moving
// the same bytes in the same run; and the time from connecting to an
// established session for a known device.
#include "core/link/client_link.h"
#include "core/link/host_server.h"
#include "core/link/invitation_registry.h"
#include "core/link/trust_store.h"
#include "core/protocol/diag.h"
#include "core/protocol/encoding_queue.h"
#include "core/protocol/serial_queue.h"
#include "core/protocol/video_packet.h"

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t messageSize = 100 * 1024;
constexpr int messagesPerRound = 200;
// Messages sent but not yet received, as a sender with flow control keeps
// them (the stream pipeline keeps far fewer frames unacknowledged).
constexpr int window = 8;

// A host on loopback that knows one device.
struct Host {
  Host() {
    server->start(0, false);
    while (!server->port()) {
      std::this_thread::sleep_for(1ms);
    }
    auto now = TrustedDevice::Date::fromTimePoint(std::chrono::system_clock::now());
    trust->upsert(TrustedDevice{"Bench", Bytes(device.publicKey().begin(), device.publicKey().end()), now, now});
  }
  ~Host() {
    server->stop(CloseReason::hostStopped);
    queue->sync([] {});
    queue->sync([&] { server.reset(); });
  }
  static LinkSettings settings() {
    LinkSettings settings;
    settings.listenAddress = "127.0.0.1";
    return settings;
  }
  ClientLink::Config config() { return ClientLink::Config{device, "Bench", server->fingerprint(), {}}; }

  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("zelvo.host");
  Ed25519PrivateKey identity = Ed25519PrivateKey::generate();
  Ed25519PrivateKey device = Ed25519PrivateKey::generate();
  std::shared_ptr<TrustStore> trust = std::make_shared<TrustStore>(std::nullopt);
  std::shared_ptr<InvitationRegistry> invitations = std::make_shared<InvitationRegistry>(120s);
  std::shared_ptr<HostServer> server =
      HostServer::create(identity, "Bench host", trust, invitations, queue, settings());
};

// One client session, counting the video it receives.
struct Client {
  Client(Host& host) {
    queue->sync([&] {
      link = ClientLink::create(Route::host("127.0.0.1", *host.server->port()), host.config(), queue);
      link->onEstablished = [this](const AuthResult&) { signal([&] { established = true; }); };
      link->onMessage = [this](WireMessage message) {
        if (std::holds_alternative<VideoPacket>(message)) {
          countVideo();
        } else if (const auto* control = std::get_if<ControlMessage>(&message); control && onControl) {
          onControl(*control);
        }
      };
      link->onClosed = [this](std::optional<LinkError>) { signal([&] { closed = true; }); };
    });
  }
  ~Client() {
    queue->sync([&] { link.reset(); });
  }
  void start() {
    queue->sync([&] { link->start(20s); });
  }
  template <typename F>
  void signal(F&& change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }
  template <typename P>
  bool waitFor(P predicate) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, predicate);
  }
  // Counting wakes the sender only when it waits for this very count: a
  // wake-up per message would charge the receiving queue with the
  // benchmark's own hand-offs.
  void countVideo() {
    {
      std::lock_guard lock(mutex);
      if (++videos != wakeAt) {
        return;
      }
    }
    changed.notify_all();
  }
  int received() {
    std::lock_guard lock(mutex);
    return videos;
  }
  void waitForVideos(int count) {
    std::unique_lock lock(mutex);
    wakeAt = count;
    changed.wait_for(lock, 60s, [&] { return videos >= count; });
    wakeAt = -1;
  }

  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("zelvo.client");
  std::shared_ptr<ClientLink> link;
  // Every control message but video, on the client's queue; set before
  // start().
  std::function<void(const ControlMessage&)> onControl;
  std::mutex mutex;
  std::condition_variable changed;
  bool established = false;
  bool closed = false;
  int videos = 0;
  int wakeAt = -1;
};

// CPU time of the calling thread.
double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct BareRun {
  double seconds = 0;
  double writerCpuSeconds = 0;
};

// The same bytes over a bare loopback TCP pair, written in message-sized
// pieces and read to the end.
BareRun bareRun(std::size_t totalBytes) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  asio::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket writer(context);
  writer.connect(acceptor.local_endpoint());
  tcp::socket reader = acceptor.accept();
  writer.set_option(tcp::no_delay(true));
  Bytes piece(messageSize, 0x5A);
  std::vector<std::uint8_t> sink(512 * 1024);
  BareRun run;
  auto start = Clock::now();
  std::thread writing([&] {
    const double cpuBefore = threadCpuSeconds();
    for (std::size_t sent = 0; sent < totalBytes; sent += piece.size()) {
      asio::write(writer, asio::buffer(piece));
    }
    run.writerCpuSeconds = threadCpuSeconds() - cpuBefore;
  });
  std::size_t received = 0;
  while (received < totalBytes) {
    received += reader.read_some(asio::buffer(sink));
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  writing.join();
  return run;
}

void quietLog() {
  static std::FILE* devNull = std::fopen("/dev/null", "w");
  Diag::replaceSinksForTesting(Diag::Sinks{devNull, [](const std::string&) {}});
}

// Starts `client` and returns the host's link to it once it is active;
// nothing, with the benchmark skipped, when no session comes.
std::shared_ptr<HostLink> startSession(Host& host, Client& client, benchmark::State& state) {
  client.start();
  if (!client.waitFor([&] { return client.established; })) {
    state.SkipWithError("no session");
    return nullptr;
  }
  // The client can hear the verdict before the host's queue has finished
  // the task that sent it and made the link active.
  auto link = host.queue->sync([&] { return host.server->activeLink(); });
  if (!link) {
    state.SkipWithError("no active link");
  }
  return link;
}

void SealedVideoThroughput(benchmark::State& state) {
  quietLog();
  Host host;
  Client client(host);
  auto link = startSession(host, client, state);
  if (!link) {
    return;
  }
  VideoPacket packet{0, 1, false, 0, Bytes(messageSize, 0xA5)};
  const std::size_t totalBytes = messageSize * messagesPerRound;
  double stackSeconds = 0;
  double bareSum = 0;
  // CPU time of the two link queues and of the bare writer: where the
  // stack's time goes.
  double hostCpu = 0;
  double clientCpu = 0;
  double bareWriterCpu = 0;
  int rounds = 0;
  for (auto _ : state) {
    int target = 0;
    {
      std::lock_guard lock(client.mutex);
      target = client.videos + messagesPerRound;
    }
    const double hostCpuBefore = host.queue->sync(threadCpuSeconds);
    const double clientCpuBefore = client.queue->sync(threadCpuSeconds);
    auto start = Clock::now();
    for (int i = 0; i < messagesPerRound; ++i) {
      // With the window full, wait until half of it has arrived.
      const int sentBefore = target - messagesPerRound + i;
      if (sentBefore - client.received() >= window) {
        client.waitForVideos(sentBefore - window / 2);
      }
      packet.sequence++;
      link->send(WireMessage(packet));
    }
    client.waitForVideos(target);
    double stack = std::chrono::duration<double>(Clock::now() - start).count();
    hostCpu += host.queue->sync(threadCpuSeconds) - hostCpuBefore;
    clientCpu += client.queue->sync(threadCpuSeconds) - clientCpuBefore;
    const BareRun bare = bareRun(totalBytes);
    state.SetIterationTime(stack);
    stackSeconds += stack;
    bareSum += bare.seconds;
    bareWriterCpu += bare.writerCpuSeconds;
    ++rounds;
  }
  const double mib = double(totalBytes) / (1024.0 * 1024.0);
  state.counters["stack_MiB_per_s"] = mib * rounds / stackSeconds;
  state.counters["bare_MiB_per_s"] = mib * rounds / bareSum;
  // Both moved the same bytes: the throughput ratio is the time ratio.
  const double ratio = bareSum / stackSeconds;
  state.counters["ratio_to_bare"] = ratio;
  state.SetBytesProcessed(static_cast<std::int64_t>(totalBytes) * rounds);
  const double nsPerByte = 1e9 / (double(totalBytes) * rounds);
  state.counters["host_ns_per_byte"] = hostCpu * nsPerByte;
  state.counters["client_ns_per_byte"] = clientCpu * nsPerByte;
  state.counters["bare_writer_ns_per_byte"] = bareWriterCpu * nsPerByte;
  state.counters["host_busy"] = hostCpu / stackSeconds;
  std::printf("sealed 100 KiB video over loopback: %.2f of a bare TCP pair (goal >= 0.70)\n", ratio);
  std::printf(
      "  CPU per byte: host queue %.2f ns (busy %.0f%% of the time), client queue %.2f ns, "
      "bare writer %.2f ns\n",
      hostCpu * nsPerByte, 100 * hostCpu / stackSeconds, clientCpu * nsPerByte, bareWriterCpu * nsPerByte);
}
BENCHMARK(SealedVideoThroughput)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Pong round trips while the host sends the client a clipboard picture of
// range(0) bytes, its bytes made on the link's queue (range(1) 0: the
// message given to send()) or aside, as the controller does (1: made on an
// EncodingQueue and given to sendEncoded()): the client pings every 2 ms over loopback and the host
// answers from a queue of its own, as the stream pipeline does. Reported:
// the slowest round trip that overlapped the picture's sending (from the
// host's send call to the picture's arrival), the median round trip before
// it, how long the picture took, the CPU time the host's link queue spent
// meanwhile (answering the pings too) and the longest that one piece of
// work held that queue.
constexpr auto pingInterval = 2ms;

Bytes pictureOf(std::size_t size) {
  // PNG data is compressed: bytes without a pattern stand in for it.
  Bytes bytes(size);
  std::uint32_t state = 0x9E3779B9u;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<std::uint8_t>(state);
  }
  return bytes;
}

struct PingRecord {
  Clock::time_point sent;
  std::optional<Clock::time_point> answered;
};

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// The longest any one piece of work held a queue: a probe posted to it
// every millisecond notes how late it ran.
class QueueHoldProbe {
public:
  explicit QueueHoldProbe(std::shared_ptr<SerialQueue> queue) : queue_(std::move(queue)) {
    queue_->sync([&] { arm(); });
  }
  ~QueueHoldProbe() {
    queue_->sync([&] { work_.cancel(); });
  }
  void reset() {
    queue_->sync([&] { longest_ = {}; });
  }
  double longestMs() {
    return queue_->sync([&] { return milliseconds(longest_); });
  }

private:
  void arm() {
    const auto due = Clock::now() + 1ms;
    work_ = queue_->postAfter(1ms, [this, due] {
      longest_ = std::max(longest_, Clock::now() - due);
      arm();
    });
  }
  std::shared_ptr<SerialQueue> queue_;
  SerialQueue::DelayedWork work_;
  Clock::duration longest_{};
};

void PongDelayWhilePictureIsSent(benchmark::State& state) {
  quietLog();
  const auto pictureSize = static_cast<std::size_t>(state.range(0));
  const Bytes picture = pictureOf(pictureSize);
  const bool madeAside = state.range(1) == 1;
  EncodingQueue encoding;
  Host host;
  auto pipeline = std::make_shared<SerialQueue>("zelvo.pipeline");
  host.queue->sync([&] {
    host.server->onMessage = [pipeline](const std::shared_ptr<HostLink>& link, WireMessage message) {
      const auto* control = std::get_if<ControlMessage>(&message);
      const auto* ping = control ? std::get_if<ControlMessage::Ping>(control) : nullptr;
      if (!ping) {
        return;
      }
      pipeline->post([weak = std::weak_ptr<HostLink>(link), id = ping->value] {
        if (auto link = weak.lock()) {
          link->send(WireMessage(ControlMessage(ControlMessage::Pong{id})));
        }
      });
    };
  });
  Client client(host);
  std::map<std::uint64_t, PingRecord> pings;
  int pictures = 0;
  bool pictureWhole = true;
  client.onControl = [&](const ControlMessage& message) {
    if (const auto* pong = std::get_if<ControlMessage::Pong>(&message)) {
      client.signal([&] {
        if (auto found = pings.find(pong->value); found != pings.end()) {
          found->second.answered = Clock::now();
        }
      });
    } else if (const auto* clipboard = std::get_if<ControlMessage::Clipboard>(&message)) {
      client.signal([&] {
        pictureWhole = pictureWhole && clipboard->image == picture;
        ++pictures;
      });
    }
  };
  auto link = startSession(host, client, state);
  if (!link) {
    return;
  }
  QueueHoldProbe linkHold(host.queue);
  double longestHoldMs = 0;
  double worstMs = 0;
  double pictureMsSum = 0;
  double linkCpuMsSum = 0;
  std::vector<double> quietMs;
  int rounds = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(client.mutex);
      pings.clear();
    }
    std::atomic<bool> pinging = true;
    std::thread pinger([&] {
      std::uint64_t id = 0;
      for (auto next = Clock::now(); pinging; next += pingInterval) {
        std::this_thread::sleep_until(next);
        client.signal([&] { pings[++id] = PingRecord{Clock::now(), std::nullopt}; });
        client.link->send(WireMessage(ControlMessage(ControlMessage::Ping{id})));
      }
    });
    std::this_thread::sleep_for(40ms);
    const int picturesBefore = client.queue->sync([&] {
      std::lock_guard lock(client.mutex);
      return pictures;
    });
    const double linkCpuBefore = host.queue->sync(threadCpuSeconds);
    linkHold.reset();
    const auto start = Clock::now();
    WireMessage message(ControlMessage(ControlMessage::Clipboard{std::nullopt, picture, false}));
    if (madeAside) {
      encoding.encode(std::move(message),
                      [link](WireMessage::EncodedParts parts) { link->sendEncoded(std::move(parts)); });
    } else {
      link->send(std::move(message));
    }
    if (!client.waitFor([&] { return pictures > picturesBefore; })) {
      pinging = false;
      pinger.join();
      state.SkipWithError("the picture never arrived");
      return;
    }
    const auto arrived = Clock::now();
    linkCpuMsSum += (host.queue->sync(threadCpuSeconds) - linkCpuBefore) * 1000;
    longestHoldMs = std::max(longestHoldMs, linkHold.longestMs());
    std::this_thread::sleep_for(40ms);
    pinging = false;
    pinger.join();
    client.waitFor(
        [&] { return std::all_of(pings.begin(), pings.end(), [](const auto& ping) { return ping.second.answered; }); });
    std::lock_guard lock(client.mutex);
    for (const auto& [id, ping] : pings) {
      if (!ping.answered) {
        continue;
      }
      const double roundTrip = milliseconds(*ping.answered - ping.sent);
      if (ping.sent<arrived&& * ping.answered> start) {
        worstMs = std::max(worstMs, roundTrip);
      } else if (*ping.answered <= start) {
        quietMs.push_back(roundTrip);
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(arrived - start).count());
    pictureMsSum += milliseconds(arrived - start);
    ++rounds;
  }
  if (!pictureWhole) {
    state.SkipWithError("a picture arrived damaged");
    return;
  }
  std::sort(quietMs.begin(), quietMs.end());
  const double quietMedian = quietMs.empty() ? 0 : quietMs[quietMs.size() / 2];
  state.counters["pong_worst_ms"] = worstMs;
  state.counters["pong_quiet_median_ms"] = quietMedian;
  state.counters["picture_ms"] = pictureMsSum / rounds;
  state.counters["link_cpu_ms"] = linkCpuMsSum / rounds;
  state.counters["link_longest_hold_ms"] = longestHoldMs;
  double load = 0;
  if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf", &load) != 1) {
      load = 0;
    }
    std::fclose(file);
  }
  std::printf(
      "%.1f MB picture made %s: slowest pong while it was sent %.1f ms (%.2f ms before it), picture %.1f ms, "
      "link queue CPU %.1f ms (pings included), longest hold of the link queue %.1f ms; load average %.2f\n",
      double(pictureSize) / 1e6, madeAside ? "aside" : "on the link's queue", worstMs, quietMedian,
      pictureMsSum / rounds, linkCpuMsSum / rounds, longestHoldMs, load);
}
BENCHMARK(PongDelayWhilePictureIsSent)
    ->ArgsProduct({{3'000'000, 6'000'000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

void ConnectToEstablished(benchmark::State& state) {
  quietLog();
  Host host;
  std::vector<double> samples;
  for (auto _ : state) {
    Client client(host);
    auto start = Clock::now();
    client.start();
    if (!client.waitFor([&] { return client.established || client.closed; }) || !client.established) {
      state.SkipWithError("no session");
      return;
    }
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    samples.push_back(elapsed * 1000.0);
    client.link->close(CloseReason::userDisconnected);
    client.waitFor([&] { return client.closed; });
  }
  std::sort(samples.begin(), samples.end());
  double median = samples.empty() ? 0 : samples[samples.size() / 2];
  state.counters["median_ms"] = median;
  std::printf("connect to established, known device on loopback: median %.2f ms\n", median);
}
BENCHMARK(ConnectToEstablished)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(31);

}  // namespace
}  // namespace zelvo

BENCHMARK_MAIN();

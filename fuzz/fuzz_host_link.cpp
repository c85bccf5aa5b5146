// A client that completed the handshake can send anything: every frame after
// it must be opened, decoded and handed to the session's pipeline, which acts
// on it only under the user's rules, or end the link cleanly. Whatever the
// client sends, what the host sends back opens and decodes at the client.
//
// Input: a settings byte (bit 0 control allowed, bit 1 a blocked reason,
// bit 2 no capture source, bit 3 no input sink, bit 4 no HEVC encoder, bit 5
// a source that cannot crop, bit 6 injection in short slices), then records, each a tag byte, a length byte
// pair (big-endian) and that many bytes. The tag modulo 5 says what the
// bytes are: 0 a message, sealed with the client's cipher and framed; 1 a
// frame sent as it is; 2 bytes of the stream as they are; 3 something the
// host does meanwhile (see hostEvent); 4 a message that, when it decodes, is
// sent as a client that follows the session would send it (see followed).
#include "app/session/stream_pipeline.h"
#include "core/link/client_handshake.h"
#include "core/link/fingerprint.h"
#include "core/link/framed_connection.h"
#include "core/link/host_link.h"
#include "core/link/host_server.h"
#include "core/protocol/diag.h"
#include "core/protocol/frame_codec.h"
#include "core/protocol/serial_queue.h"
#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/fuzz_input.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

using namespace zelvo;
using fuzz::check;

// A stream that the fuzzer feeds by hand. Cancelling it reports the end on
// its queue and lets go of the handlers, as a real connection does, so that
// the link above it can finish and go. Used on its queue only.
class FuzzConnection final : public NetworkConnection, public std::enable_shared_from_this<FuzzConnection> {
public:
  explicit FuzzConnection(std::shared_ptr<SerialQueue> queue) : queue_(std::move(queue)) {}

  Kind kind() const override { return Kind::stream; }
  void setStateHandler(StateHandler handler) override { state = std::move(handler); }
  void start() override {}
  void cancel() override {
    queue_->post([self = shared_from_this()] {
      if (auto handler = std::exchange(self->state, nullptr)) {
        handler(State{StateKind::cancelled, std::nullopt});
      }
      self->read = nullptr;
    });
  }
  void receive(std::size_t, std::size_t, StreamHandler handler) override { read = std::move(handler); }
  void receiveMessage(MessageHandler) override {}
  void send(Bytes, Opcode, SendCompletion) override { std::abort(); }  // a stream of records only
  void sendRecord(Bytes payload, SendCompletion completion) override {
    sent.push_back(std::move(payload));
    if (completion) {
      completion(std::nullopt);
    }
  }
  std::optional<std::string> pathDescription() const override { return std::nullopt; }
  std::string remoteDescription() const override { return "fuzz"; }

  void deliver(std::span<const std::uint8_t> bytes) {
    if (auto handler = std::exchange(read, nullptr)) {
      handler(bytes, false, std::nullopt);
    }
  }

  StateHandler state;
  StreamHandler read;
  std::vector<Bytes> sent;  // record payloads, in order

private:
  std::shared_ptr<SerialQueue> queue_;
};

// A capture source whose crops take effect at once; frames come from the
// input.
class FuzzSource final : public FrameSource {
public:
  explicit FuzzSource(bool canCrop) : canCrop_(canCrop) {}
  DisplayInfo info() const override { return DisplayInfo{1, "Fuzz", Rect{0, 0, 640, 400}, 1280, 800, std::nullopt}; }
  PixelSize outputSize() const override { return PixelSize{64, 40}; }
  void start(FrameHandler, StartCompletion completion) override { completion(StartResult::started()); }
  void stop() override {}
  bool setRegion(std::optional<Rect>, RegionCompletion completion) override {
    if (canCrop_) {
      completion(MediaTime{0});
    }
    return canCrop_;
  }
  bool setAudio(AudioHandler, AudioStateHandler) override { return false; }

private:
  const bool canCrop_;
};

// An input sink that counts what reaches the desktop. Called on the
// pipeline's queue, read from the fuzzer's thread.
class CountingSink final : public InputSink {
public:
  void handle(const InputAction& action) override {
    ++steps;
    if (!std::holds_alternative<InputAction::ReleaseAll>(action)) {
      ++control;
    }
  }
  void insertText(const std::string&) override {
    ++steps;
    ++control;
  }
  bool switchSpace(SpaceDirection) override {
    ++steps;
    ++control;
    return true;
  }

  std::atomic<std::size_t> steps{0};
  std::atomic<std::size_t> control{0};  // all but the releases of everything
};

// An encoder that completes every request at once, as the JPEG encoder does.
class FuzzEncoder final : public FrameEncoder {
public:
  explicit FuzzEncoder(VideoCodec codec) : codec_(codec) {}
  VideoCodec codec() const override { return codec_; }
  void encode(PixelBufferRef, MediaTime pts, bool forceKeyframe, Completion completion) override {
    std::optional<EncodedFrame::Config> config;
    if (forceKeyframe) {
      config = EncodedFrame::Config{64, 40, {Bytes{0, 0, 0, 1, 0x40}}};
    }
    completion(EncodedFrame{Bytes{1, 2, 3}, forceKeyframe, static_cast<std::uint64_t>(pts.count() / 1000), config});
  }
  void invalidate() override {}

private:
  const VideoCodec codec_;
};

// The host's switches over one input: as they are, and whether control was
// ever allowed and a blocked reason ever absent.
struct Switches {
  bool allowed = false;
  bool blocked = false;
  bool hevc = true;
  bool everAllowed = false;
  bool everUnblocked = false;
};

// What the pipeline's callbacks were called with, counted on its queue.
struct Forwards {
  std::atomic<int> controlled{0};  // what needs control and no blocked reason
  std::atomic<int> files{0};       // what needs control only
  std::atomic<int> other{0};
};

// What every input shares: the keys, the muted log, and the two queues with
// what runs on them. A queue costs a thread, which costs far more than an
// input; so each input brings its own link and its own source and sink, and
// leaves both queues idle and the pipeline detached behind it.
struct Constants {
  Constants() {
    Diag::replaceSinksForTesting(Diag::Sinks{devNull, [](const std::string&) {}});
  }

  std::FILE* devNull = std::fopen("/dev/null", "w");
  Ed25519PrivateKey hostKey = Ed25519PrivateKey::generate();
  Ed25519PrivateKey deviceKey = Ed25519PrivateKey::generate();
  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("zelvo.fuzz");
  // Written between inputs, read by the pipeline's callbacks during one.
  std::shared_ptr<std::atomic<bool>> hevc = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<Forwards> forwards = std::make_shared<Forwards>();
  // The pipeline's clock, in nanoseconds: each reading a step later, so
  // that injection runs in slices without waiting for real time.
  std::shared_ptr<std::atomic<std::int64_t>> clock = std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<std::atomic<std::int64_t>> clockStep = std::make_shared<std::atomic<std::int64_t>>(1);
  std::shared_ptr<StreamPipeline> pipeline = makePipeline();
  // The pipeline's geometry revision: one more at every configure.
  std::uint64_t revision = 0;
  std::uint64_t inputs = 0;

  std::shared_ptr<StreamPipeline> makePipeline() const {
    StreamPipeline::Options options;
    options.makeEncoder = [hevc = hevc](VideoCodec codec, PixelSize, std::int64_t) -> std::shared_ptr<FrameEncoder> {
      if (codec == VideoCodec::hevc && !*hevc) {
        return nullptr;
      }
      return std::make_shared<FuzzEncoder>(codec);
    };
    options.now = [clock = clock, step = clockStep] {
      return StreamPipeline::Clock::time_point(std::chrono::nanoseconds(*clock += *step));
    };
    auto made = StreamPipeline::create(std::move(options));
    made->onRemoteSelectDisplay = [f = forwards](std::uint32_t) { ++f->other; };
    made->onPhoneDisplay = [f = forwards](bool, double) { ++f->other; };
    made->onPhoneDisplayExclusive = [f = forwards](bool) { ++f->other; };
    made->onActivateApp = [f = forwards](std::int32_t) { ++f->controlled; };
    made->onClipboard = [f = forwards](const auto&, const auto&, const auto&) { ++f->controlled; };
    made->onClipboardSync = [f = forwards](bool) { ++f->other; };
    made->onFileStart = [f = forwards](Uuid, std::string, std::int64_t) { ++f->files; };
    made->onFileChunk = [f = forwards](FileChunk) { ++f->files; };
    made->onFileCancel = [f = forwards](Uuid) { ++f->other; };
    made->onPinnedApps = [f = forwards](std::vector<std::string>) { ++f->other; };
    made->onOpenApp = [f = forwards](std::string) { ++f->controlled; };
    made->onAudioListen = [f = forwards](bool) { ++f->other; };
    made->onDisconnectAction = [f = forwards](DisconnectAction) { ++f->other; };
    return made;
  }
};

Constants& constants() {
  static Constants instance;
  return instance;
}

// Something the host does between the client's records, picked by a byte:
// 0 a captured frame, 1 the allow switch flipped, 2 the blocked reason
// flipped, 3 another application in front. Called on the link's queue, so
// that it reaches the pipeline in its place among the client's messages.
void hostEvent(std::uint8_t event, Constants& k, Switches& switches) {
  switch (event % 4) {
    case 0:
      k.pipeline->push(std::make_shared<PixelBuffer>(8, 8), MediaTime{k.clock->load()});
      break;
    case 1:
      switches.allowed = !switches.allowed;
      switches.everAllowed = switches.everAllowed || switches.allowed;
      k.pipeline->setAllowInput(switches.allowed);
      break;
    case 2:
      switches.blocked = !switches.blocked;
      switches.everUnblocked = switches.everUnblocked || !switches.blocked;
      k.pipeline->setInputBlockedReason(switches.blocked ? std::optional<std::string>("blocked") : std::nullopt);
      break;
    default:
      k.pipeline->setFrontPID(static_cast<std::int32_t>(k.clock->load()));
      break;
  }
}

// The message as a client that follows the session sends it: pointer and
// key events, and geometry acknowledgements, for the current geometry;
// Space requests numbered apart from other inputs' (the pipeline remembers
// the recent ones for good). Nothing when the bytes do not decode.
std::optional<Bytes> followed(std::span<const std::uint8_t> bytes, const Constants& k) {
  std::optional<WireMessage> message;
  try {
    message = WireMessage::decode(bytes);
  } catch (const WireMessage::DecodeError&) {
    return std::nullopt;
  }
  if (auto* control = std::get_if<ControlMessage>(&*message)) {
    if (auto* input = std::get_if<ControlMessage::Input>(control)) {
      input->revision = k.revision;
    } else if (auto* ack = std::get_if<ControlMessage::GeometryAck>(control)) {
      ack->revision = k.revision;
    } else if (auto* space = std::get_if<ControlMessage::Space>(control)) {
      space->id = (k.inputs << 16) | (space->id & 0xFFFF);
    }
  }
  try {
    return message->encoded();
  } catch (const std::exception&) {
    return std::nullopt;  // a number JSON cannot hold
  }
}

// Runs one input against a link of its own: when this returns, the link,
// its connection and every timer they set are gone, and the pipeline has
// let go of the link, so that nothing of it carries over to the next input.
void runInput(Constants& k, const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t settings = input.byte();
  Switches switches;
  switches.allowed = switches.everAllowed = (settings & 1) != 0;
  switches.blocked = (settings & 2) != 0;
  switches.everUnblocked = !switches.blocked;
  *k.hevc = (settings & 16) == 0;
  k.forwards->controlled = 0;
  k.forwards->files = 0;
  k.forwards->other = 0;
  ++k.inputs;
  // Injection starts afresh, as after a pause; a step of a tenth of a
  // millisecond makes slices of fifty keys, one of a microsecond takes whole
  // texts.
  *k.clock += std::chrono::nanoseconds(std::chrono::hours(1)).count();
  *k.clockStep = (settings & 64) != 0 ? 100'000 : 1'000;

  std::shared_ptr<FrameSource> source;
  if ((settings & 4) == 0) {
    source = std::make_shared<FuzzSource>((settings & 32) == 0);
  }
  auto sink = (settings & 8) == 0 ? std::make_shared<CountingSink>() : nullptr;
  k.pipeline->configure(source, sink, std::nullopt);
  k.revision += 1;
  k.pipeline->setAllowInput(switches.allowed);
  k.pipeline->setInputBlockedReason(switches.blocked ? std::optional<std::string>("blocked") : std::nullopt);
  k.pipeline->setFrontPID(0);

  std::weak_ptr<HostLink> weakLink;
  // As the server holds its links: from their start until they have closed.
  std::shared_ptr<HostLink> held;
  std::shared_ptr<FuzzConnection> connection;
  std::optional<SessionCipher> cipher;
  k.queue->sync([&] {
    connection = std::make_shared<FuzzConnection>(k.queue);
    auto framed = FramedConnection::create(connection, k.queue, false, HostServer::maxIncomingFrame);
    auto link = HostLink::create(framed, k.inputs, "fuzz");
    weakLink = link;
    held = link;
    link->hostIdentity = k.hostKey;
    link->hostName = "Fuzz";
    auto now = TrustedDevice::Date::fromTimePoint(std::chrono::system_clock::now());
    TrustedDevice device{"Phone", Bytes(k.deviceKey.publicKey().begin(), k.deviceKey.publicKey().end()), now, now};
    auto pending = std::make_shared<HostLink::VerdictCompletion>();
    link->authorize = [pending](const ClientAuth&, const Sha256Digest&, HostLink::VerdictCompletion completion) {
      *pending = std::move(completion);
    };
    // As the host server and the session bridge wire a session: the
    // pipeline serves the link from its start to its end.
    std::weak_ptr<StreamPipeline> pipeline = k.pipeline;
    link->onEstablished = [pipeline](const std::shared_ptr<HostLink>& established) {
      if (auto live = pipeline.lock()) {
        live->attach(established);
      }
    };
    link->onMessage = [pipeline, weakLink](WireMessage message) {
      // The link keeps the client's close to itself.
      const auto* control = std::get_if<ControlMessage>(&message);
      check(control == nullptr || !std::holds_alternative<ControlMessage::Close>(*control));
      auto live = pipeline.lock();
      auto from = weakLink.lock();
      if (live && from) {
        live->receive(std::move(message), from);
      }
    };
    link->onClosed = [pipeline](const std::shared_ptr<HostLink>& closed, std::optional<LinkError>) {
      if (auto live = pipeline.lock()) {
        live->detach(closed);
      }
    };
    link->start();
    connection->state(NetworkConnection::State{NetworkConnection::StateKind::ready, std::nullopt});

    ClientHandshake client;
    connection->deliver(FrameCodec::encode(client.makeHello()));
    auto established = client.receive(connection->sent.at(0), Fingerprint::of(k.hostKey.publicKey()));
    cipher.emplace(std::move(established.cipher));
    auto auth = ClientHandshake::makeAuth(k.deviceKey, "Phone", established.transcript, std::nullopt);
    connection->deliver(FrameCodec::encode(cipher->seal(auth.encode())));
    // Taken out, so that the completion (which holds the link) is not kept.
    if (auto completion = std::exchange(*pending, nullptr)) {
      completion(device);  // hops onto the queue: completed after this item
    }
    link->authorize = nullptr;
    // The link is established once the verdict has run; then the records,
    // all in one item, so that they and the host's doings reach the
    // pipeline in the input's order.
    k.queue->post([&] {
      while (!input.empty()) {
        const std::uint8_t tag = input.byte();
        const auto bytes = input.bytes(input.number<std::uint16_t>());
        const auto link = weakLink.lock();
        if (!link || link->isClosed()) {
          break;
        }
        switch (tag % 5) {
          case 0:
            connection->deliver(FrameCodec::encode(cipher->seal(bytes)));
            break;
          case 1:
            connection->deliver(FrameCodec::encode(bytes));
            break;
          case 2:
            connection->deliver(bytes);
            break;
          case 3:
            hostEvent(bytes.empty() ? 0 : bytes[0], k, switches);
            break;
          default:
            if (auto message = followed(bytes, k)) {
              connection->deliver(FrameCodec::encode(cipher->seal(*message)));
            }
            break;
        }
      }
    });
  });
  // The records, then the pipeline's work on them and the link's on its
  // replies: injection, encoding and crops go on in items of their own after
  // the dispatch, so until a round passes in which nothing more was typed or
  // sent. Then the end.
  k.queue->sync([] {});
  const auto injected = [&] { return sink ? sink->steps.load() : 0; };
  for (std::size_t round = 0, last = SIZE_MAX; round < 100'000; ++round) {
    k.pipeline->currentStats();
    const std::size_t now = injected() + k.queue->sync([&] { return connection->sent.size(); });
    if (now == last) {
      break;
    }
    last = now;
  }
  k.queue->sync([&] { held->close(CloseReason::hostStopped); });
  // Let the link's own hops, the connection's end and the pipeline's detach
  // finish; each round runs what the previous one posted.
  for (int round = 0; round < 16 && !weakLink.expired(); ++round) {
    k.queue->sync([&] {
      if (held && held->isClosed()) {
        held.reset();
      }
    });
    k.pipeline->currentStats();
  }
  if (!weakLink.expired()) {
    std::fputs("the link outlived its input\n", stderr);
    std::abort();
  }

  // What the host sent opens and decodes at the client, in order: the
  // verdict first, then messages.
  for (std::size_t i = 1; i < connection->sent.size(); ++i) {
    const Bytes opened = cipher->open(connection->sent[i]);
    if (i > 1) {
      WireMessage::decode(opened);
    }
  }

  // Control reaches the desktop only while the user allows it and nothing
  // blocks it; files need only the allow switch.
  if (!switches.everAllowed || !switches.everUnblocked) {
    check(k.forwards->controlled == 0);
    check(!sink || sink->control == 0);
  }
  if (!switches.everAllowed) {
    check(k.forwards->files == 0);
  }
}

}  // namespace

// OpenSSL keeps a few blocks it allocates once inside the library (the same
// ten kilobytes whatever the number of inputs), which the leak check would
// report at exit; a leak of the link's would grow with the inputs.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  runInput(constants(), data, size);
  return 0;
}

// A client that completed the handshake can send anything: every frame after
// it must be opened, decoded and dispatched, or end the link cleanly.
//
// Input: a sequence of records, each a length byte pair (big-endian) and that
// many bytes. A record whose first byte is odd is sealed with the client's
// cipher first (so it reaches message decoding); others go in as they are.
#include "core/link/client_handshake.h"
#include "core/link/fingerprint.h"
#include "core/link/framed_connection.h"
#include "core/link/host_link.h"
#include "core/link/host_server.h"
#include "core/protocol/diag.h"
#include "core/protocol/frame_codec.h"
#include "core/protocol/serial_queue.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace {

using namespace zelvo;

// A stream that the fuzzer feeds by hand. Cancelling it reports the end on
// its queue and lets go of the handlers, as a real connection does, so that
// the link above it can finish and go.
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
  void send(Bytes bytes, Opcode, SendCompletion completion) override {
    sent.push_back(std::move(bytes));
    if (completion) {
      completion(std::nullopt);
    }
  }
  void sendRecord(Bytes payload, SendCompletion completion) override {
    send(FrameCodec::encode(payload), Opcode::binary, std::move(completion));
  }
  std::optional<std::string> pathDescription() const override { return std::nullopt; }
  std::string remoteDescription() const override { return "fuzz"; }

  void deliver(const Bytes& bytes) {
    if (auto handler = std::exchange(read, nullptr)) {
      handler(std::span<const std::uint8_t>(bytes), false, std::nullopt);
    }
  }

  StateHandler state;
  StreamHandler read;
  std::vector<Bytes> sent;

private:
  std::shared_ptr<SerialQueue> queue_;
};

// What every input shares and none changes: the keys and the muted log.
struct Constants {
  Constants() {
    Diag::replaceSinksForTesting(Diag::Sinks{devNull, [](const std::string&) {}});
  }
  std::FILE* devNull = std::fopen("/dev/null", "w");
  Ed25519PrivateKey hostKey = Ed25519PrivateKey::generate();
  Ed25519PrivateKey deviceKey = Ed25519PrivateKey::generate();
};

const Constants& constants() {
  static const Constants instance;
  return instance;
}

Bytes unframe(const Bytes& record) { return Bytes(record.begin() + 4, record.end()); }

// Runs one input against a link of its own, on a queue of its own: when this
// returns, the link, its connection and every timer they set are gone, so
// nothing carries over to the next input.
void runInput(const Constants& k, Bytes input) {
  auto queue = std::make_shared<SerialQueue>("zelvo.fuzz");
  std::weak_ptr<HostLink> weakLink;
  queue->sync([&] {
    auto connection = std::make_shared<FuzzConnection>(queue);
    auto framed = FramedConnection::create(connection, queue, false, HostServer::maxIncomingFrame);
    auto link = HostLink::create(framed, 1, "fuzz");
    weakLink = link;
    link->hostIdentity = k.hostKey;
    link->hostName = "Fuzz";
    auto now = TrustedDevice::Date::fromTimePoint(std::chrono::system_clock::now());
    TrustedDevice device{"Phone", Bytes(k.deviceKey.publicKey().begin(), k.deviceKey.publicKey().end()), now, now};
    auto pending = std::make_shared<HostLink::VerdictCompletion>();
    link->authorize = [pending](const ClientAuth&, const Sha256Digest&, HostLink::VerdictCompletion completion) {
      *pending = std::move(completion);
    };
    link->onMessage = [](WireMessage) {};
    link->start();
    connection->state(NetworkConnection::State{NetworkConnection::StateKind::ready, std::nullopt});

    ClientHandshake client;
    connection->deliver(FrameCodec::encode(client.makeHello()));
    auto established = client.receive(unframe(connection->sent.at(0)), Fingerprint::of(k.hostKey.publicKey()));
    auto cipher = std::move(established.cipher);
    auto auth = ClientHandshake::makeAuth(k.deviceKey, "Phone", established.transcript, std::nullopt);
    connection->deliver(FrameCodec::encode(cipher.seal(auth.encode())));
    // Taken out, so that the completion (which holds the link) is not kept.
    if (auto completion = std::exchange(*pending, nullptr)) {
      completion(device);  // hops onto the queue: completed after this item
    }
    link->authorize = nullptr;
    queue->post([connection, cipher = std::make_shared<SessionCipher>(std::move(cipher)), link,
                 input = std::move(input)]() mutable {
      // The link is established now; feed the records.
      std::size_t offset = 0;
      while (offset + 2 <= input.size() && !link->isClosed()) {
        std::size_t length = (std::size_t(input[offset]) << 8) | input[offset + 1];
        offset += 2;
        length = std::min(length, input.size() - offset);
        Bytes record(input.begin() + static_cast<std::ptrdiff_t>(offset),
                     input.begin() + static_cast<std::ptrdiff_t>(offset + length));
        offset += length;
        if (!record.empty() && (record[0] & 1) != 0) {
          record = cipher->seal(record);
        }
        connection->deliver(FrameCodec::encode(record));
      }
      link->close(CloseReason::hostStopped);
    });
  });
  // Let the posted work, the link's own hops and the connection's end finish;
  // each round runs what the previous one posted.
  for (int round = 0; round < 16 && !weakLink.expired(); ++round) {
    queue->sync([] {});
  }
  if (!weakLink.expired()) {
    std::fputs("the link outlived its input\n", stderr);
    std::abort();
  }
}

}  // namespace

// OpenSSL keeps a few blocks it allocates once inside the library (the same
// ten kilobytes whatever the number of inputs), which the leak check would
// report at exit; a leak of the link's would grow with the inputs.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  runInput(constants(), Bytes(data, data + size));
  return 0;
}

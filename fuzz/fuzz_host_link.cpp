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
#include <memory>

namespace {

using namespace zelvo;

// A stream that the fuzzer feeds by hand.
class FuzzConnection final : public NetworkConnection {
public:
  Kind kind() const override { return Kind::stream; }
  void setStateHandler(StateHandler handler) override { state = std::move(handler); }
  void start() override {}
  void cancel() override {}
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
};

struct Fixture {
  Fixture() {
    Diag::replaceSinksForTesting(Diag::Sinks{devNull, [](const std::string&) {}});
  }
  std::FILE* devNull = std::fopen("/dev/null", "w");
  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("zelvo.fuzz");
  Ed25519PrivateKey hostKey = Ed25519PrivateKey::generate();
  Ed25519PrivateKey deviceKey = Ed25519PrivateKey::generate();
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

Bytes unframe(const Bytes& record) { return Bytes(record.begin() + 4, record.end()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& f = fixture();
  f.queue->sync([&] {
    auto connection = std::make_shared<FuzzConnection>();
    auto framed = FramedConnection::create(connection, f.queue, false, HostServer::maxIncomingFrame);
    auto link = HostLink::create(framed, 1, "fuzz");
    link->hostIdentity = f.hostKey;
    link->hostName = "Fuzz";
    auto now = TrustedDevice::Date::fromTimePoint(std::chrono::system_clock::now());
    TrustedDevice device{"Phone", Bytes(f.deviceKey.publicKey().begin(), f.deviceKey.publicKey().end()),
                         now, now};
    std::shared_ptr<HostLink::VerdictCompletion> pending = std::make_shared<HostLink::VerdictCompletion>();
    link->authorize = [pending](const ClientAuth&, const Sha256Digest&,
                                HostLink::VerdictCompletion completion) { *pending = completion; };
    link->onMessage = [](WireMessage) {};
    link->start();
    connection->state(NetworkConnection::State{NetworkConnection::StateKind::ready, std::nullopt});

    ClientHandshake client;
    connection->deliver(FrameCodec::encode(client.makeHello()));
    auto established = client.receive(unframe(connection->sent.at(0)), Fingerprint::of(f.hostKey.publicKey()));
    auto cipher = std::move(established.cipher);
    auto auth = ClientHandshake::makeAuth(f.deviceKey, "Phone", established.transcript, std::nullopt);
    connection->deliver(FrameCodec::encode(cipher.seal(auth.encode())));
    if (*pending) {
      (*pending)(device);  // hops onto the queue: completed after this item
    }
    f.queue->post([connection, cipher = std::make_shared<SessionCipher>(std::move(cipher)), link,
                   input = Bytes(data, data + size)]() mutable {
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
  // Let the posted work and the link's own hops finish.
  f.queue->sync([] {});
  f.queue->sync([] {});
  return 0;
}

// Reads peer bytes as each handshake record and the host's result, and feeds
// them to both handshake steps. Only JsonError may leave a reader, only
// ChannelError or CryptoError a handshake step; a record that reads must
// write again and read back equal.
#include "core/link/channel_error.h"
#include "core/link/client_handshake.h"
#include "core/link/crypto/crypto_error.h"
#include "core/link/handshake_records.h"
#include "core/link/server_handshake.h"
#include "core/protocol/json_error.h"
#include "fuzz/support/fuzz_check.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace {

template <typename Record>
void roundTrip(std::span<const std::uint8_t> input) {
  std::optional<Record> record;
  try {
    record.emplace(Record::decode(input));
  } catch (const zelvo::JsonError&) {
    return;
  }
  zelvo::fuzz::checkRoundTrip(
      *record, [](const zelvo::Bytes& written) { return Record::decode(written); },
      [](const Record& value) { return value.encode(); });
}

const zelvo::Ed25519PrivateKey& hostIdentity() {
  static const zelvo::Ed25519PrivateKey key = [] {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(0x5a);
    return zelvo::Ed25519PrivateKey::fromSeed(seed);
  }();
  return key;
}

template <typename Step>
void runStep(Step&& step) {
  try {
    step();
  } catch (const zelvo::ChannelError&) {
  } catch (const zelvo::CryptoError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  roundTrip<zelvo::ClientHello>(input);
  roundTrip<zelvo::ServerHello>(input);
  roundTrip<zelvo::ClientAuth>(input);
  roundTrip<zelvo::AuthResult>(input);

  runStep([&] { (void)zelvo::ServerHandshake::respond(input, hostIdentity()); });
  runStep([&] {
    zelvo::ClientHandshake client;
    (void)client.makeHello();
    (void)client.receive(input, "expected");
  });
  try {
    const zelvo::ClientAuth auth = zelvo::ClientAuth::decode(input);
    const std::array<std::uint8_t, 32> transcript{};
    (void)zelvo::ServerHandshake::verifyDeviceSignature(auth, transcript);
  } catch (const zelvo::JsonError&) {
  }
  return 0;
}

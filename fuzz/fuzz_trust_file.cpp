// Reads bytes as the trust file. The reader gives a list or nothing, never
// anything else; a list that reads must write again and read back equal,
// dates bit for bit, and write the same text a second time.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/link/trust_store.h"
#include "fuzz/support/fuzz_check.h"

using zelvo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<zelvo::TrustStore::Devices> devices = zelvo::TrustStore::decode(text);
  if (!devices) {
    return 0;
  }
  const std::string written = zelvo::TrustStore::encode(*devices);
  const std::optional<zelvo::TrustStore::Devices> back = zelvo::TrustStore::decode(written);
  check(back.has_value() && back->size() == devices->size());
  for (std::size_t i = 0; i < devices->size(); ++i) {
    const zelvo::TrustedDevice& a = (*devices)[i];
    const zelvo::TrustedDevice& b = (*back)[i];
    check(a.publicKey == b.publicKey && a.lastSeen.has_value() == b.lastSeen.has_value());
    // -0 is the one date that comes back as another bit pattern (0).
    check(a.pairedAt.secondsSinceReference == b.pairedAt.secondsSinceReference);
    check(a.pairedAt.secondsSinceReference == 0 || std::bit_cast<std::uint64_t>(a.pairedAt.secondsSinceReference) ==
                                                       std::bit_cast<std::uint64_t>(b.pairedAt.secondsSinceReference));
    if (a.lastSeen) {
      check(std::bit_cast<std::uint64_t>(a.lastSeen->secondsSinceReference) ==
                std::bit_cast<std::uint64_t>(b.lastSeen->secondsSinceReference) ||
            a.lastSeen->secondsSinceReference == 0);
    }
  }
  check(zelvo::TrustStore::encode(*back) == written);
  return 0;
}

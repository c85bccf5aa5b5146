// Relay control texts come from a relay server, which the host does not
// trust: whatever arrives must parse to a message or be ignored, never crash.
#include "core/link/relay_control_text.h"
#include "fuzz/support/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = zelvo::RelayControlText::parse(text);
  if (message) {
    if (const auto* challenge = std::get_if<zelvo::RelayControlText::Challenge>(&*message)) {
      // The signed text takes the relay's nonce as it is.
      auto signedText = zelvo::RelayControlText::signedChallenge("F", challenge->nonce);
      zelvo::fuzz::check(signedText.size() == 15 + 1 + 1 + challenge->nonce.size());
    }
  }
  return 0;
}

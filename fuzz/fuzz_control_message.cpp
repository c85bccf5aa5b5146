// Reads peer text as a control message. Anything but JsonError escaping is a
// crash; a message that reads must write again, read back equal, and write
// the same text a second time.
#include "core/protocol/control_message_decoder.h"
#include "core/protocol/control_message_encoder.h"
#include "core/protocol/json_error.h"
#include "fuzz/support/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto& decoder = zelvo::ControlMessageDecoder::shared();
  const auto& encoder = zelvo::ControlMessageEncoder::shared();
  std::optional<zelvo::ControlMessage> message;
  try {
    message.emplace(decoder.decode(text));
  } catch (const zelvo::JsonError&) {
    return 0;
  }
  zelvo::fuzz::checkRoundTrip(
      *message, [&](const std::string& written) { return decoder.decode(written); },
      [&](const zelvo::ControlMessage& value) { return encoder.encode(value); });
  return 0;
}

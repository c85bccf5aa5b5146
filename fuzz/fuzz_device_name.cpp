// Reads bytes as the device name a client announces. Whatever the rules of
// the day, a cleaned name is valid UTF-8 without control or bidirectional
// formatting characters, within the length limit, and cleaning it again
// changes nothing.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/link/device_name.h"
#include "core/session/grapheme_text.h"
#include "fuzz/support/fuzz_check.h"

namespace {

using zelvo::fuzz::check;

bool isBidiFormatting(UChar32 c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Valid UTF-8, and no character that could hide or reorder text around it.
bool isSafe(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || u_charType(c) == U_CONTROL_CHAR || c == 0x2028 || c == 0x2029 || isBidiFormatting(c)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view received(reinterpret_cast<const char*>(data), size);
  const std::string cleaned = zelvo::cleanDeviceName(received);
  check(isSafe(cleaned));
  check(zelvo::GraphemeText::count(cleaned) <= zelvo::kDeviceNameLimit);
  check(cleaned.size() <= zelvo::kDeviceNameByteLimit);
  check(zelvo::cleanDeviceName(cleaned) == cleaned);
  return 0;
}

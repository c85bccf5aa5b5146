// Reads bytes as the root window's record of the phone display, which any X
// client can set and from which the host undoes screen changes. A record
// that reads holds no more than the words it came from, writes again, reads
// back equal, and writes the same words a second time.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/session/display/phone_display_record.h"
#include "fuzz/support/fuzz_check.h"

using zelvo::PhoneDisplayRecord;
using zelvo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The items of a 32-bit property, in the host's byte order as XCB hands
  // them over.
  std::vector<std::uint32_t> words(size / 4);
  std::memcpy(words.data(), data, words.size() * 4);
  const auto record = PhoneDisplayRecord::fromWords(words);
  if (!record) {
    return 0;
  }
  std::size_t outputs = 0;
  for (const auto& crtc : record->movedCrtcs) {
    outputs += crtc.outputs.size();
  }
  check(5 + 6 * record->movedCrtcs.size() + outputs <= words.size());
  zelvo::fuzz::checkRoundTrip(
      *record, [](const std::vector<std::uint32_t>& back) { return PhoneDisplayRecord::fromWords(back).value(); },
      [](const PhoneDisplayRecord& value) { return value.toWords(); });
  return 0;
}

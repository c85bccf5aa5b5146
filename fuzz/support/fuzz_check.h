#pragma once

#include <cstdlib>

namespace zelvo::fuzz {

// Ends the run when a property of the input does not hold, so that libFuzzer
// keeps the input as a crash.
inline void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// A value read from peer bytes must write again, read back equal, and write
// the same bytes a second time.
template <typename Value, typename Read, typename Write>
void checkRoundTrip(const Value& value, Read read, Write write) {
  const auto written = write(value);
  const Value back = read(written);
  check(back == value);
  check(write(back) == written);
}

}  // namespace zelvo::fuzz

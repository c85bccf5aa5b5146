#pragma once

#include <chrono>

namespace zelvo {

// The time of the last input event injected for the client, process-wide,
// so that the host can tell the local user's own activity from it. Written
// on "zelvo.pipeline", read on the main thread; both are atomic.
// time_point::min() (the distant past) until the first injected event.
std::chrono::steady_clock::time_point lastInjectionTime();

// Sets it to `when`: now, by default.
void stampInjectionTime(std::chrono::steady_clock::time_point when = std::chrono::steady_clock::now());

}  // namespace zelvo

#pragma once

#include <QCoreApplication>
#include <QEventLoop>

#include <time.h>

#include <chrono>
#include <optional>

namespace zelvo::bench {

// The calling thread's own CPU time, in seconds.
inline double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The main thread's CPU time and the wall time from `begin` until `done`,
// the event loop run meanwhile (it sleeps while it waits for events, so
// waiting costs nothing); nothing when `done` never comes.
struct Span {
  double mainSeconds = 0;
  double wallSeconds = 0;
};
template <typename Begin, typename Done>
std::optional<Span> measure(Begin begin, Done done) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const double startCpu = threadSeconds();
  begin();
  while (!done()) {
    if (Clock::now() - start > std::chrono::minutes(1)) {
      return std::nullopt;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return Span{threadSeconds() - startCpu, std::chrono::duration<double>(Clock::now() - start).count()};
}

}  // namespace zelvo::bench

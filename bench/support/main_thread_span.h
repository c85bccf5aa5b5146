#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <time.h>

#include <chrono>
#include <fstream>
#include <optional>

namespace zelvo::bench {

// The calling thread's own CPU time, in seconds.
inline double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// How long the calling thread has waited, ready to run, for a processor that
// other threads had: the machine's doing, not the code's.
inline std::chrono::nanoseconds runQueueWait() {
  std::ifstream stats("/proc/thread-self/schedstat");
  unsigned long long running = 0;
  unsigned long long waiting = 0;
  stats >> running >> waiting;
  return std::chrono::nanoseconds(waiting);
}

// The main thread's CPU time, its longest stretch without serving the event
// loop (less the time it waited for a processor) with the CPU time spent in
// that stretch, and the wall time from `begin` until `done`, the event loop
// run meanwhile (it sleeps while it waits for events, so waiting costs no
// CPU). `finished` is false when `done` did not come within `limit`: the
// figures are then those until the limit.
struct Span {
  double mainSeconds = 0;
  double longestSeconds = 0;
  double longestCpuSeconds = 0;
  double wallSeconds = 0;
  bool finished = true;
};
template <typename Begin, typename Done>
Span measureWithin(Begin begin, Done done, std::chrono::steady_clock::duration limit) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const double startCpu = threadSeconds();
  auto last = start;
  auto lastWait = runQueueWait();
  double lastCpu = startCpu;
  Clock::duration longest{};
  double longestCpu = 0;
  const auto beat = [&] {
    const auto now = Clock::now();
    const auto wait = runQueueWait();
    const double cpu = threadSeconds();
    const auto held = (now - last) - (wait - lastWait);
    if (held > longest) {
      longest = held;
      longestCpu = cpu - lastCpu;
    }
    last = now;
    lastWait = wait;
    lastCpu = cpu;
  };
  // Every 2 ms: fine enough against a frame period, and cheap enough not to
  // weigh on the main thread's CPU time.
  QTimer heartbeat;
  heartbeat.setTimerType(Qt::PreciseTimer);
  heartbeat.setInterval(2);
  QObject::connect(&heartbeat, &QTimer::timeout, beat);
  heartbeat.start();
  begin();
  beat();
  bool finished = true;
  while (!done()) {
    if (Clock::now() - start > limit) {
      finished = false;
      break;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    beat();
  }
  return Span{threadSeconds() - startCpu, std::chrono::duration<double>(longest).count(), longestCpu,
              std::chrono::duration<double>(Clock::now() - start).count(), finished};
}

// The same; nothing when `done` does not come within a minute.
template <typename Begin, typename Done>
std::optional<Span> measure(Begin begin, Done done) {
  const Span span = measureWithin(begin, done, std::chrono::minutes(1));
  if (!span.finished) {
    return std::nullopt;
  }
  return span;
}

}  // namespace zelvo::bench

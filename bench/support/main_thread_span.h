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
// CPU); nothing when `done` never comes.
struct Span {
  double mainSeconds = 0;
  double longestSeconds = 0;
  double longestCpuSeconds = 0;
  double wallSeconds = 0;
};
template <typename Begin, typename Done>
std::optional<Span> measure(Begin begin, Done done) {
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
  while (!done()) {
    if (Clock::now() - start > std::chrono::minutes(1)) {
      return std::nullopt;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    beat();
  }
  return Span{threadSeconds() - startCpu, std::chrono::duration<double>(longest).count(), longestCpu,
              std::chrono::duration<double>(Clock::now() - start).count()};
}

}  // namespace zelvo::bench

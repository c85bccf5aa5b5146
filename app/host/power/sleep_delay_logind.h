#pragma once

#include "app/host/power/sleep_delay.h"

#include <QDBusConnection>

#include <memory>

namespace zelvo {

// A logind "sleep" inhibitor in "delay" mode (org.freedesktop.login1.Manager
// Inhibit on the system bus): logind announces the sleep with
// PrepareForSleep(true) and waits until the descriptor it handed out is
// closed, or its own maximum delay has passed. The call does not block: a
// descriptor that arrives after release() is dropped with its answer. Main thread
// only (QtDBus delivers the answer there).
class SleepDelayLogind final : public SleepDelay {
public:
  explicit SleepDelayLogind(QDBusConnection systemBus);
  ~SleepDelayLogind() override;

  void hold() override;
  void release() override;
  bool held() const override;

  // The descriptor from logind has arrived and is kept.
  bool locked() const;

private:
  class Receiver;
  std::unique_ptr<Receiver> receiver_;
};

}  // namespace zelvo

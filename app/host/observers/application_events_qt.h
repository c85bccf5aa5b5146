#pragma once

#include "app/host/observers/application_events.h"

#include <memory>

namespace zelvo {

// Application events from Qt: `applicationStateChanged` to active (with a
// QGuiApplication), `aboutToQuit`, and SIGTERM or SIGINT, which are turned
// into a main-thread event through a self-pipe and then quit the event
// loop. The signal handlers are the process's: only one instance installs
// them at a time (a second logs and watches Qt only); the previous handlers
// come back when it goes. Make it on the main thread, with the Qt
// application made.
class ApplicationEventsQt final : public ApplicationEvents {
public:
  ApplicationEventsQt();
  ~ApplicationEventsQt() override;

private:
  class Watch;
  void terminate();

  std::unique_ptr<Watch> watch_;
  bool terminated_ = false;
};

}  // namespace zelvo

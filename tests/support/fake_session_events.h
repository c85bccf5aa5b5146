#pragma once

#include "app/host/observers/application_events.h"
#include "app/host/observers/session_events.h"

#include <functional>

namespace zelvo {

// Session events the test raises by hand, on the thread it calls from.
class FakeSessionEvents final : public SessionEvents {
public:
  void willSleep() { call(onWillSleep); }
  void didWake() { call(onDidWake); }
  void sessionResigned() { call(onSessionResigned); }
  void screenLocked() { call(onScreenLocked); }

private:
  static void call(const std::function<void()>& handler) {
    if (auto copy = handler) copy();
  }
};

// Application events the test raises by hand.
class FakeApplicationEvents final : public ApplicationEvents {
public:
  void becameActive() {
    if (auto copy = onBecameActive) copy();
  }
  void willTerminate() {
    if (auto copy = onWillTerminate) copy();
  }
};

}  // namespace zelvo

#pragma once

#include "app/host/observers/login_session_events.h"

#include <functional>

namespace zelvo {

// Login-session events the test raises by hand, on the thread it calls from.
class FakeLoginSessionEvents final : public LoginSessionEvents {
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

}  // namespace zelvo

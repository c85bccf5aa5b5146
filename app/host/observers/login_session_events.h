#pragma once

#include <functional>

namespace zelvo {

// What happens to the user's login session as a whole: the computer going to
// sleep and waking, the session stopping being the active one (a switch to
// another user), the screen being locked. Every callback runs on the main
// thread; install them before the first event can matter.
class LoginSessionEvents {
public:
  LoginSessionEvents() = default;
  LoginSessionEvents(const LoginSessionEvents&) = delete;
  LoginSessionEvents& operator=(const LoginSessionEvents&) = delete;
  virtual ~LoginSessionEvents() = default;

  std::function<void()> onWillSleep;
  std::function<void()> onDidWake;
  std::function<void()> onSessionResigned;
  std::function<void()> onScreenLocked;
};

}  // namespace zelvo

#pragma once

#include "app/host/observers/login_session_events.h"

#include <QDBusConnection>

#include <memory>

namespace zelvo {

// Session events from logind on the system bus (the manager's
// `PrepareForSleep`; this process's session's `Active` and `LockedHint`
// properties and `Lock` signal) and from the screen saver on the session bus
// (`org.freedesktop.ScreenSaver.ActiveChanged`). Signals count only when
// logind itself, or the owner of the screen saver's name, sent them. The session is the one logind
// gives for this process, else the user's graphical one (asked without
// blocking); without either only
// sleep, wake and the screen saver are watched. Main thread only (QtDBus
// delivers there).
class LoginSessionEventsLogind final : public LoginSessionEvents {
public:
  LoginSessionEventsLogind(QDBusConnection systemBus, QDBusConnection sessionBus);
  ~LoginSessionEventsLogind() override;

  // The session has been found and its lock and switch are followed (the
  // lookup runs without blocking, after construction).
  bool followsSession() const;

private:
  class Receiver;
  std::unique_ptr<Receiver> receiver_;
};

}  // namespace zelvo

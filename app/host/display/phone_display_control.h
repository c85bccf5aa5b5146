#pragma once

#include "app/host/display/phone_display_size.h"
#include "app/host/display/virtual_display.h"
#include "core/session/main_scheduler.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zelvo {

// The controller's handling of the client's virtual display: its size and
// name, adoption into the display list once it shows up, removal after
// moving the selection away, the 30 s grace after a session ends, exclusive
// mode. It owns no display list or capture: those stay the controller's and
// are reached through `Hooks`. Main thread only; its delayed steps run on
// the main scheduler and do nothing once the control is gone.
class PhoneDisplayControl {
public:
  static constexpr std::chrono::milliseconds pollInterval{300};
  static constexpr int pollTries = 10;
  static constexpr std::chrono::milliseconds gracePeriod{30000};

  // What the controller lends. Every hook is called on the main thread.
  struct Hooks {
    // Reads the display list again (synchronously) and publishes it.
    std::function<void()> refreshDisplays;
    // The published list holds this id.
    std::function<bool(std::uint32_t id)> isListed;
    std::function<std::uint32_t()> selectedDisplayID;
    std::function<std::uint32_t()> mainDisplayID;
    // The user's kind of selection: restarts capture while sharing, resends
    // the display list, resumes audio.
    std::function<void(std::uint32_t id)> selectDisplay;
    // Moves the selection off the virtual display being removed: the id
    // becomes the selection and, while sharing, capture restarts there.
    std::function<void(std::uint32_t id)> shareInstead;
    // Then: system audio comes back on the new capture when the client
    // still wants it (nothing otherwise).
    std::function<void()> resumeAudio;
    // Sends `phoneDisplayState` (state()) when a session is active.
    std::function<void()> sendState;
    std::function<void(bool active)> publishActive;
    std::function<std::optional<std::string>()> deviceName;
    // An adoption or removal has ended: busy() may have turned false.
    // Optional.
    std::function<void()> settled;
  };

  // The client's `phoneDisplay` request.
  struct Request {
    bool enabled = false;
    double aspect = 0;
  };

  struct State {
    bool active = false;
    bool exclusive = false;
    friend bool operator==(const State&, const State&) = default;
  };

  PhoneDisplayControl(VirtualDisplay& display, MainScheduler& scheduler, Hooks hooks);
  PhoneDisplayControl(const PhoneDisplayControl&) = delete;
  PhoneDisplayControl& operator=(const PhoneDisplayControl&) = delete;

  // The client's `phoneDisplay` request (also the grace's removal).
  void setPhoneDisplay(bool enabled, double aspect);
  // The request would leave things as they are: a display of that name and
  // size exists (the X server still lists it), or none exists and none is
  // wanted.
  bool alreadyAs(Request request) const;
  // A display is being adopted into the list, or removed.
  bool busy() const { return stepsUnderWay_ > 0; }
  // The client's `phoneDisplayExclusive` request. A value that exclusive
  // mode has already changes nothing and is not answered again; changes
  // close together share one refresh and one answer.
  void setExclusive(bool on);

  // Session start: a pending grace is cancelled (a client that comes back
  // finds its display).
  void sessionStarted();
  // Session end: exclusive mode off now, the display removed 30 s later.
  void sessionEnded();
  // Stop of sharing: everything off and removed at once, no message.
  void sharingStopped();
  // The application quits: exclusive off and the display released now.
  void willTerminate();

  // What `phoneDisplayState` carries.
  State state() const;
  bool gracePending() const { return grace_.isPending(); }

private:
  void adopt(std::uint32_t id, int triesLeft);
  void retire(std::uint32_t id);
  void stepsEnded();
  void refreshAfterExclusiveChange();
  void cancelGrace();
  // Runs `step` later on the main thread, unless this control is gone.
  ScheduledWork later(std::chrono::milliseconds delay, std::function<void()> step);
  void soon(std::function<void()> step);

  VirtualDisplay& display_;
  MainScheduler& scheduler_;
  const Hooks hooks_;
  ScheduledWork grace_;
  // The display made last, as it was asked for.
  struct Made {
    std::uint32_t id = 0;
    std::string name;
    PhoneDisplaySize size;
  };
  std::optional<Made> made_;
  // Adoptions and removals whose delayed steps have not ended.
  int stepsUnderWay_ = 0;
  // A refresh after an exclusive change is posted; it answers the session
  // of `exclusiveSession_` only (raised by every session end).
  bool exclusiveRefreshPosted_ = false;
  std::uint64_t exclusiveSession_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace zelvo

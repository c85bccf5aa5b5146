#include "app/host/power/display_sleeper_dpms.h"

#include <xcb/dpms.h>

#include "app/session/x11/x11_connection.h"
#include "core/protocol/diag.h"

namespace zelvo {

DisplaySleepResult DisplaySleeperDpms::sleepNow() {
  bool switchedOn = false;
  const Outcome outcome = forceOff(xDisplay_, &switchedOn);
  switchedOn_ = switchedOn_ || switchedOn;
  return resultOf(outcome);
}

DisplaySleepResult DisplaySleeperDpms::resultOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::forcedOff:
      return DisplaySleepResult::slept();
    case Outcome::dpmsAbsent:
      return DisplaySleepResult::notSlept("the X server has no DPMS");
    case Outcome::noServer:
      return DisplaySleepResult::notSlept("the X server cannot be reached");
    case Outcome::failed:
      break;
  }
  return DisplaySleepResult::notSlept("the X server refused the request");
}

void DisplaySleeperDpms::woke() {
  if (!switchedOn_) {
    return;
  }
  switchedOn_ = false;
  const auto connection = X11Connection::open(xDisplay_);
  if (!connection) {
    return;
  }
  if (auto error = connection->check(xcb_dpms_disable_checked(connection->get()))) {
    Diag::log("display power setting not restored: " + error->describe());
  }
}

DisplaySleeperDpms::Outcome DisplaySleeperDpms::forceOff(const std::string& xDisplay, bool* switchedOn) {
  const auto connection = X11Connection::open(xDisplay);
  if (!connection) {
    return Outcome::noServer;
  }
  xcb_connection_t* c = connection->get();
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_dpms_id);
  if (extension == nullptr || extension->present == 0) {
    return Outcome::dpmsAbsent;
  }
  const auto capable = connection->reply(xcb_dpms_capable_reply, xcb_dpms_capable(c));
  if (!capable || capable->capable == 0) {
    return Outcome::dpmsAbsent;
  }
  std::optional<X11Error> error;
  bool enabledHere = false;
  const auto info = connection->reply(xcb_dpms_info_reply, xcb_dpms_info(c), &error);
  if (info && info->state == 0) {
    error = connection->check(xcb_dpms_enable_checked(c));
    enabledHere = !error;
  }
  if (!error) {
    error = connection->check(xcb_dpms_force_level_checked(c, XCB_DPMS_DPMS_MODE_OFF));
  }
  if (error) {
    Diag::log("display sleep failed: " + error->describe());
    // Nothing went dark, so nothing will wake: the user's setting goes back
    // now.
    if (enabledHere) {
      if (auto undone = connection->check(xcb_dpms_disable_checked(c))) {
        Diag::log("display power setting not restored: " + undone->describe());
      }
    }
    return Outcome::failed;
  }
  if (enabledHere && switchedOn != nullptr) {
    *switchedOn = true;
  }
  return Outcome::forcedOff;
}

}  // namespace zelvo

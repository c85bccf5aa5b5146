#include "app/host/display/phone_display_control.h"

#include <algorithm>

namespace zelvo {

PhoneDisplayControl::PhoneDisplayControl(VirtualDisplay& display, MainScheduler& scheduler, Hooks hooks)
    : display_(display), scheduler_(scheduler), hooks_(std::move(hooks)) {}

ScheduledWork PhoneDisplayControl::later(std::chrono::milliseconds delay, std::function<void()> step) {
  return scheduler_.postAfter(delay, [alive = std::weak_ptr<int>(alive_), step = std::move(step)] {
    if (alive.lock()) {
      step();
    }
  });
}

void PhoneDisplayControl::soon(std::function<void()> step) {
  scheduler_.post([alive = std::weak_ptr<int>(alive_), step = std::move(step)] {
    if (alive.lock()) {
      step();
    }
  });
}

void PhoneDisplayControl::setPhoneDisplay(bool enabled, double aspect) {
  cancelGrace();
  if (enabled) {
    const auto size = phoneDisplaySize(aspect);
    auto name = phoneDisplayName(hooks_.deviceName());
    const auto id = display_.create(name, size.width, size.height);
    if (!id) {
      hooks_.publishActive(false);
      hooks_.sendState();
      return;
    }
    made_ = Made{*id, std::move(name), size};
    hooks_.publishActive(true);
    ++stepsUnderWay_;
    adopt(*id, pollTries);
    return;
  }
  const auto current = display_.display();
  if (!current) {
    hooks_.publishActive(false);
    hooks_.sendState();
    return;
  }
  retire(*current);
}

bool PhoneDisplayControl::alreadyAs(Request request) const {
  const auto current = display_.display();
  if (!request.enabled) {
    return !current;
  }
  if (!current || !made_ || made_->id != *current || made_->size != phoneDisplaySize(request.aspect) ||
      made_->name != phoneDisplayName(hooks_.deviceName())) {
    return false;
  }
  // The computer's user may have removed it meanwhile: then it is made again.
  const auto online = display_.onlineDisplayIDs();
  return std::find(online.begin(), online.end(), *current) != online.end();
}

void PhoneDisplayControl::stepsEnded() {
  --stepsUnderWay_;
  if (hooks_.settled) {
    hooks_.settled();
  }
}

void PhoneDisplayControl::adopt(std::uint32_t id, int triesLeft) {
  later(pollInterval, [this, id, triesLeft] {
    hooks_.refreshDisplays();
    if (!hooks_.isListed(id) && triesLeft > 1) {
      adopt(id, triesLeft - 1);
      return;
    }
    // Found, or looked for long enough: selected either way.
    hooks_.selectDisplay(id);
    hooks_.sendState();
    stepsEnded();
  });
}

void PhoneDisplayControl::retire(std::uint32_t id) {
  if (hooks_.selectedDisplayID() == id) {
    display_.setExclusive(false);
    hooks_.shareInstead(replacementDisplay(id, hooks_.mainDisplayID(), display_.onlineDisplayIDs()));
    // The new capture starts without audio; a client listening keeps it.
    hooks_.resumeAudio();
  }
  if (display_.exclusive()) {
    display_.setExclusive(false);
  }
  display_.release();
  hooks_.publishActive(false);
  ++stepsUnderWay_;
  later(pollInterval, [this] {
    hooks_.refreshDisplays();
    hooks_.sendState();
    stepsEnded();
  });
}

void PhoneDisplayControl::setExclusive(bool on) {
  if (!display_.display()) {
    hooks_.sendState();
    return;
  }
  // As it is: the client was told so when it became so.
  if (on == display_.exclusive()) {
    return;
  }
  display_.setExclusive(on);
  refreshAfterExclusiveChange();
}

void PhoneDisplayControl::refreshAfterExclusiveChange() {
  if (exclusiveRefreshPosted_) {
    return;
  }
  exclusiveRefreshPosted_ = true;
  soon([this, session = exclusiveSession_] {
    // The session that asked has ended: the next one is told at its start.
    if (session != exclusiveSession_) {
      return;
    }
    exclusiveRefreshPosted_ = false;
    hooks_.refreshDisplays();
    hooks_.sendState();
  });
}

void PhoneDisplayControl::sessionStarted() { cancelGrace(); }

void PhoneDisplayControl::sessionEnded() {
  ++exclusiveSession_;
  exclusiveRefreshPosted_ = false;
  display_.setExclusive(false);
  // An earlier grace is cancelled rather than left to fire on its own clock.
  cancelGrace();
  grace_ = later(gracePeriod, [this] { setPhoneDisplay(false, 0); });
}

void PhoneDisplayControl::sharingStopped() {
  cancelGrace();
  display_.setExclusive(false);
  display_.release();
  hooks_.publishActive(false);
}

void PhoneDisplayControl::willTerminate() {
  display_.setExclusive(false);
  display_.release();
}

PhoneDisplayControl::State PhoneDisplayControl::state() const {
  return {display_.display().has_value(), display_.exclusive()};
}

void PhoneDisplayControl::cancelGrace() {
  grace_.cancel();
  grace_ = {};
}

}  // namespace zelvo

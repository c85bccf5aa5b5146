#include "app/session/display/phone_display_randr.h"

#include "app/session/x11/x11_connection.h"
#include "app/session/x11/x11_monitor_writer.h"
#include "app/session/x11/x11_monitors.h"
#include "core/protocol/diag.h"

#include <algorithm>
#include <cmath>

namespace zelvo {
namespace {

constexpr int largestSide = 16384;

// The physical size of the point grid at 110 dots per inch.
std::uint32_t millimetres(int points) { return static_cast<std::uint32_t>(std::lround(points * 25.4 / 110)); }

bool sharesAnOutput(const X11Monitor& monitor, const RandrCrtc& crtc) {
  return std::any_of(crtc.outputs.begin(), crtc.outputs.end(), [&](xcb_randr_output_t output) {
    return std::find(monitor.outputs.begin(), monitor.outputs.end(), output) != monitor.outputs.end();
  });
}

}  // namespace

PhoneDisplay::PhoneDisplay(Options options) : options_(std::move(options)) {
  if (connect()) {
    removeStale();
  }
}

PhoneDisplay::~PhoneDisplay() { release(); }

bool PhoneDisplay::connect() {
  if (connection_ && !connection_->isBroken() && writer_) {
    return true;
  }
  // A server that went away took the display with it.
  current_.reset();
  exclusive_ = false;
  mirrored_.clear();
  writer_.reset();
  connection_ = X11Connection::open(options_.xDisplay);
  if (!connection_) {
    return false;
  }
  const auto randr = connection_->extension(X11Extension::randr);
  if (randr && randr->atLeast(1, 5)) {
    writer_ = X11MonitorWriter::open(options_.xDisplay);
  }
  if (!writer_) {
    connection_.reset();
    return false;
  }
  return true;
}

void PhoneDisplay::removeStale() {
  auto record = PhoneDisplayRecord::read(*connection_);
  if (!record) {
    return;
  }
  RandrScreen screen(*connection_);
  if (!record->movedCrtcs.empty()) {
    if (auto layout = screen.layout()) {
      for (const RandrCrtc& crtc : record->movedCrtcs) {
        screen.moveCrtc(*layout, crtc, crtc.x, crtc.y);
      }
    }
  }
  // It may be gone already; that is fine.
  writer_->deleteMonitor(record->monitor);
  restoreScreen(record->screenBefore);
  PhoneDisplayRecord::erase(*connection_);
  Diag::log("removed a virtual display left by an earlier run");
}

void PhoneDisplay::restoreScreen(RandrSize before) {
  RandrScreen screen(*connection_);
  auto layout = screen.layout();
  auto size = screen.size();
  if (!layout || !size) {
    return;
  }
  // Never smaller than what the outputs still show.
  const RandrSize shown = RandrScreen::extent(layout->crtcs);
  const RandrSize target{std::max(before.width, shown.width), std::max(before.height, shown.height)};
  if (target != *size && target.width > 0 && target.height > 0) {
    if (auto error = screen.resize(target)) {
      Diag::log("virtual display: screen size not restored: " + error->describe());
    }
  }
}

std::optional<std::uint32_t> PhoneDisplay::display() const {
  if (!current_) {
    return std::nullopt;
  }
  return current_->id;
}

std::optional<std::uint32_t> PhoneDisplay::create(const std::string& name, int width, int height) {
  if (exclusive_) {
    setExclusive(false);
  }
  release();
  if (width <= 0 || height <= 0 || width > largestSide || height > largestSide) {
    Diag::log("virtual display failed");
    return std::nullopt;
  }
  if (!connect()) {
    Diag::log("virtual display unavailable");
    return std::nullopt;
  }
  RandrScreen screen(*connection_);
  const auto size = screen.size();
  const auto largest = screen.maxSize();
  const int grownWidth = size ? size->width + width : 0;
  const int grownHeight = size ? std::max<int>(size->height, height) : 0;
  if (!size || !largest || grownWidth > largest->width || grownHeight > largest->height) {
    Diag::log("virtual display unavailable");
    return std::nullopt;
  }
  const RandrSize grown{static_cast<std::uint16_t>(grownWidth), static_cast<std::uint16_t>(grownHeight)};

  const xcb_atom_t atom = connection_->internAtom(name);
  auto monitors = queryMonitors(*connection_);
  // A monitor of that name that is not ours is left alone.
  if (atom == XCB_ATOM_NONE || !monitors || findMonitor(*monitors, atom)) {
    Diag::log("virtual display failed");
    return std::nullopt;
  }
  // Recorded before anything changes, so that a run that ends half-way is
  // cleaned up by the next one.
  PhoneDisplayRecord record{atom, *size, {}};
  if (record.write(*connection_)) {
    Diag::log("virtual display failed");
    return std::nullopt;
  }
  if (screen.resize(grown)) {
    PhoneDisplayRecord::erase(*connection_);
    Diag::log("virtual display unavailable");
    return std::nullopt;
  }
  X11MonitorSpec definition;
  definition.name = atom;
  definition.x = size->width;
  definition.y = 0;
  definition.width = static_cast<std::uint32_t>(width);
  definition.height = static_cast<std::uint32_t>(height);
  definition.widthMm = millimetres(width);
  definition.heightMm = millimetres(height);
  auto failed = writer_->setMonitor(definition);
  std::optional<X11Monitor> listed;
  if (!failed) {
    if (auto after = queryMonitors(*connection_)) {
      listed = findMonitor(*after, atom);
    }
  }
  if (!listed) {
    writer_->deleteMonitor(atom);
    restoreScreen(*size);
    PhoneDisplayRecord::erase(*connection_);
    Diag::log("virtual display failed");
    return std::nullopt;
  }
  current_ = Current{atom, static_cast<std::int16_t>(definition.x), 0, grown, record};
  Diag::log("phone display " + std::to_string(atom) + " " + std::to_string(width) + "x" + std::to_string(height) +
            "@2x");
  return atom;
}

void PhoneDisplay::setExclusive(bool on) {
  if (!current_ || on == exclusive_) {
    return;
  }
  if (!connection_ || connection_->isBroken()) {
    return;
  }
  if (!on) {
    leaveExclusive();
    return;
  }
  RandrScreen screen(*connection_);
  auto layout = screen.layout();
  auto size = screen.size();
  auto largest = screen.maxSize();
  auto monitors = queryMonitors(*connection_);
  if (!layout || !size || !largest || !monitors) {
    return;
  }
  const std::vector<RandrCrtc> moving = RandrScreen::independent(layout->crtcs);
  if (moving.empty()) {
    return;
  }
  // The CRTCs scan out from the virtual area's origin: the framebuffer must
  // reach as far as the largest of them.
  RandrSize needed = *size;
  for (const RandrCrtc& crtc : moving) {
    needed.width = static_cast<std::uint16_t>(std::max<int>(needed.width, current_->x + crtc.width));
    needed.height = static_cast<std::uint16_t>(std::max<int>(needed.height, current_->y + crtc.height));
  }
  if (needed.width > largest->width || needed.height > largest->height) {
    return;
  }
  current_->record.movedCrtcs = moving;
  if (current_->record.write(*connection_) || (needed != *size && screen.resize(needed))) {
    current_->record.movedCrtcs.clear();
    current_->record.write(*connection_);
    return;
  }
  std::vector<RandrCrtc> moved;
  for (const RandrCrtc& crtc : moving) {
    if (!screen.moveCrtc(*layout, crtc, current_->x, current_->y)) {
      // All or nothing: put back what already moved.
      for (const RandrCrtc& back : moved) {
        screen.moveCrtc(*layout, back, back.x, back.y);
      }
      current_->record.movedCrtcs.clear();
      current_->record.write(*connection_);
      restoreScreen(current_->screenWithDisplay);
      return;
    }
    moved.push_back(crtc);
  }
  mirrored_.clear();
  for (const X11Monitor& monitor : *monitors) {
    if (monitor.name != current_->id && std::any_of(moving.begin(), moving.end(), [&](const RandrCrtc& crtc) {
          return sharesAnOutput(monitor, crtc);
        })) {
      mirrored_.push_back(monitor.name);
    }
  }
  exclusive_ = true;
}

bool PhoneDisplay::leaveExclusive() {
  mirrored_.clear();
  RandrScreen screen(*connection_);
  auto layout = screen.layout();
  if (!layout) {
    return false;
  }
  // What could not be put back stays recorded, so that another attempt (or
  // the removal) can still restore it.
  std::vector<RandrCrtc> remaining;
  for (const RandrCrtc& crtc : current_->record.movedCrtcs) {
    if (!screen.moveCrtc(*layout, crtc, crtc.x, crtc.y)) {
      remaining.push_back(crtc);
    }
  }
  current_->record.movedCrtcs = remaining;
  current_->record.write(*connection_);
  if (!remaining.empty()) {
    return false;
  }
  restoreScreen(current_->screenWithDisplay);
  exclusive_ = false;
  return true;
}

void PhoneDisplay::release() {
  if (!current_) {
    return;
  }
  if (connection_ && !connection_->isBroken()) {
    if (exclusive_) {
      leaveExclusive();
    }
    if (auto error = writer_->deleteMonitor(current_->id)) {
      Diag::log("virtual display removal failed: " + error->describe());
    }
    restoreScreen(current_->record.screenBefore);
    PhoneDisplayRecord::erase(*connection_);
  }
  current_.reset();
  exclusive_ = false;
  mirrored_.clear();
}

namespace {

std::vector<std::uint32_t> monitorNames(X11Connection& connection) {
  std::vector<std::uint32_t> ids;
  if (auto monitors = queryMonitors(connection)) {
    for (const X11Monitor& monitor : *monitors) {
      ids.push_back(monitor.name);
    }
  }
  return ids;
}

}  // namespace

std::vector<std::uint32_t> PhoneDisplay::onlineDisplayIDs() const {
  if (!connection_ || connection_->isBroken()) {
    return zelvo::onlineDisplayIDs(options_.xDisplay);
  }
  return monitorNames(*connection_);
}

std::vector<std::uint32_t> onlineDisplayIDs(const std::string& xDisplay) {
  auto connection = X11Connection::open(xDisplay);
  return connection ? monitorNames(*connection) : std::vector<std::uint32_t>{};
}

}  // namespace zelvo

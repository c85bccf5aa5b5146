/*
 * Follows one monitor of an X display and takes pictures of it, or of a crop within it, with the
 * cursor drawn in. open() sets up everything that can fail, so a grabber that is returned can be
 * polled at once. poll() reads events, follows the monitor and the cursor, and tells whether the
 * picture has changed; grab() then takes it. The two are linked by dirty_, which stays set until a
 * grab succeeds. Events only set flags, and poll() acts on them once per call however many
 * arrived.
 */
#include "app/session/capture/screen_grabber_x11.h"

#include <xcb/randr.h>

#include <algorithm>
#include <utility>

namespace zelvo {
namespace {

// Captured pictures are handed on as BGRX: the root must hold 32-bit pixels,
// least significant byte first, with 8-bit red, green and blue in the usual
// places.
std::optional<std::string> checkPixelFormat(const X11Connection& connection) {
  const xcb_setup_t* setup = xcb_get_setup(connection.get());
  const xcb_screen_t& screen = connection.screen();
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
    return "the X server sends images most significant byte first";
  }
  bool formatFound = false;
  // Depth counts the meaningful bits, not the storage: a root of depth 24 is commonly stored in 32
  // bits per pixel, so the width has to be looked up in the format list.
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == screen.root_depth) {
      formatFound = it.data->bits_per_pixel == 32;
      break;
    }
  }
  if (!formatFound) {
    return "the screen's pixels are not 32 bits wide";
  }
  // The root screen names its visual only by id; the colour masks are found by searching the
  // visuals of each depth.
  for (auto depth = xcb_screen_allowed_depths_iterator(&screen); depth.rem > 0; xcb_depth_next(&depth)) {
    for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem > 0; xcb_visualtype_next(&visual)) {
      if (visual.data->visual_id == screen.root_visual) {
        if (visual.data->red_mask == 0xff0000 && visual.data->green_mask == 0xff00 && visual.data->blue_mask == 0xff) {
          return std::nullopt;
        }
        return "the screen's colour layout is not 8-bit RGB";
      }
    }
  }
  return "the screen's visual is not listed";
}

}  // namespace

std::unique_ptr<ScreenGrabber> ScreenGrabber::open(const std::string& displayName, std::uint32_t monitorId,
                                                   std::string* failure) {
  std::string reason;
  auto fail = [&](std::string why) -> std::unique_ptr<ScreenGrabber> {
    if (failure) {
      *failure = std::move(why);
    }
    return nullptr;
  };
  std::unique_ptr<ScreenGrabber> grabber(new ScreenGrabber());
  grabber->monitorId_ = monitorId;
  grabber->connection_ = X11Connection::open(displayName, &reason);
  if (!grabber->connection_) {
    return fail(reason);
  }
  X11Connection& connection = *grabber->connection_;
  if (auto bad = checkPixelFormat(connection)) {
    return fail(*bad);
  }
  // Without RandR 1.5 the display is the whole root window, whose size is
  // looked at on the regular monitor checks.
  const auto randr = connection.extension(X11Extension::randr);
  // randrFirstEvent_ is set only here. Left empty, it makes readEvents() ignore screen changes and
  // open() skip the event selection at its end.
  if (randr && randr->atLeast(1, 5)) {
    grabber->randrFirstEvent_ = randr->firstEvent;
  }
  auto monitors = queryShareableMonitors(connection);
  if (!monitors) {
    return fail("the X server's monitors cannot be listed");
  }
  auto monitor = findMonitor(*monitors, monitorId);
  if (!monitor) {
    return fail("display " + std::to_string(monitorId) + " is not connected");
  }
  grabber->monitor_ = *monitor;
  grabber->pictures_ = std::make_unique<ShmPictureRing>(connection);
  // Makes the first picture buffer now, so that a lack of shared memory fails open() and not the
  // first grab.
  if (!grabber->ensureImage(&reason)) {
    return fail(reason);
  }
  grabber->damage_ = X11Damage::create(connection, connection.root(), &reason);
  if (!grabber->damage_) {
    return fail(reason);
  }
  grabber->cursor_ = X11Cursor::create(connection, &reason);
  if (!grabber->cursor_) {
    return fail(reason);
  }
  if (!grabber->randrFirstEvent_) {
    return grabber;
  }
  // The checked form lets the error be collected right here instead of arriving later among the
  // events.
  auto selected = xcb_randr_select_input_checked(
      connection.get(), connection.root(),
      XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
  if (auto error = connection.check(selected)) {
    return fail("RandR event selection failed: " + error->describe());
  }
  return grabber;
}

ScreenGrabber::~ScreenGrabber() = default;

bool ScreenGrabber::ensureImage(std::string* failure) {
  return pictures_->acquire(monitor_.width, monitor_.height, failure) != nullptr;
}

void ScreenGrabber::setCrop(std::optional<PixelRect> crop) { crop_ = crop; }

// The result is relative to the monitor. On a monitor 1920 wide, a crop at x 1800 with width 400
// is cut to 1800..1920, so 120 wide. A crop that now lies wholly outside gives the full monitor,
// so the result is empty only if the monitor itself is.
PixelRect ScreenGrabber::captureRect() const {
  const int width = static_cast<int>(monitor_.width);
  const int height = static_cast<int>(monitor_.height);
  if (!crop_) {
    return PixelRect{0, 0, width, height};
  }
  // The monitor may have shrunk since the crop was set.
  const int x0 = std::clamp(crop_->x, 0, width);
  const int y0 = std::clamp(crop_->y, 0, height);
  const int x1 = std::clamp(crop_->x + crop_->width, 0, width);
  const int y1 = std::clamp(crop_->y + crop_->height, 0, height);
  if (x1 <= x0 || y1 <= y0) {
    return PixelRect{0, 0, width, height};
  }
  return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

// Moves the rectangle into root window coordinates, the ones that damage reports, the pointer and
// grab() are compared or used in.
X11Area ScreenGrabber::captureArea() const {
  const PixelRect rect = captureRect();
  return X11Area{monitor_.x + rect.x, monitor_.y + rect.y, rect.width, rect.height};
}

void ScreenGrabber::readEvents(bool queuedOnly) {
  while (auto event = queuedOnly ? connection_->pollQueuedEvent() : connection_->pollEvent()) {
    // The top bit only marks events sent by another client with SendEvent; the rest is the event
    // type.
    const std::uint8_t type = event->response_type & 0x7f;
    if (auto area = damage_->damagedArea(*event)) {
      // Every report is cleared, wherever it lies: damage that is left
      // standing would hide later drawing inside its bounding box.
      damageToClear_ = true;
      // Damage outside the captured area, on another monitor or beyond the crop, does not call for
      // a new picture.
      dirty_ = dirty_ || area->intersects(captureArea());
    } else if (cursor_->isShapeChange(*event)) {
      shapeChanged_ = true;
    } else if (randrFirstEvent_ && (type == *randrFirstEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                    type == *randrFirstEvent_ + XCB_RANDR_NOTIFY)) {
      screenChanged_ = true;
    }
  }
}

// The order matters: the monitor check comes before the cursor, so that followCursor() compares
// against the current area, and damage is cleared only after the last events are read.
ScreenGrabber::Poll ScreenGrabber::poll(Clock::time_point now) {
  Poll result;
  readEvents(false);
  if (connection_->isBroken()) {
    result.stopped = CaptureStop{CaptureStopCause::connectionLost, "X connection lost"};
    return result;
  }
  // The flag is taken first, so it is reset even when the interval has run out as well, and one
  // change does not cause two checks.
  if (std::exchange(screenChanged_, false) || now - lastMonitorCheck_ >= monitorCheckInterval) {
    lastMonitorCheck_ = now;
    checkMonitor(result);
    if (result.stopped) {
      return result;
    }
  }
  bool cursorChanged = followCursor(std::exchange(shapeChanged_, false));
  // Events that came in with the replies above count now, not a tick later.
  readEvents(true);
  if (shapeChanged_) {
    // followCursor() stands on the left so that it runs even when a change was already found; it
    // also updates the stored image and position.
    cursorChanged = followCursor(std::exchange(shapeChanged_, false)) || cursorChanged;
  }
  if (connection_->isBroken()) {
    result.stopped = CaptureStop{CaptureStopCause::connectionLost, "X connection lost"};
    return result;
  }
  // One clear answers all the reports read above. Drawing after it is reported anew, so a change
  // that comes too late for the next grab() is seen by a later poll().
  if (std::exchange(damageToClear_, false)) {
    damage_->clear();
  }
  // dirty_ is left as it is for grab() to reset, while a cursor change is told in this result
  // alone.
  result.changed = dirty_ || cursorChanged;
  return result;
}

void ScreenGrabber::checkMonitor(Poll& result) {
  auto monitors = queryShareableMonitors(*connection_);
  if (!monitors) {
    // A failed query on a live connection is no proof that the monitor is gone: the last known one
    // is kept until the next check.
    if (connection_->isBroken()) {
      result.stopped = CaptureStop{CaptureStopCause::connectionLost, "X connection lost"};
    }
    return;
  }
  auto monitor = findMonitor(*monitors, monitorId_);
  if (!monitor) {
    result.stopped =
        CaptureStop{CaptureStopCause::monitorRemoved, "display " + std::to_string(monitorId_) + " was disconnected"};
    return;
  }
  if (monitor->x != monitor_.x || monitor->y != monitor_.y || monitor->width != monitor_.width ||
      monitor->height != monitor_.height) {
    monitor_ = *monitor;
    std::string reason;
    if (!ensureImage(&reason)) {
      // Capture of the display at its new size could not be set up.
      result.stopped = CaptureStop{CaptureStopCause::startFailed, reason};
      return;
    }
    // A move alone also counts, since the same monitor now shows another part of the root window.
    dirty_ = true;
  }
}

// Updates the stored cursor and returns whether the picture needs redrawing. Both the old and the
// new place count: a cursor that leaves the area must vanish from the picture just as one that
// enters it must appear.
bool ScreenGrabber::followCursor(bool shapeChanged) {
  const X11Area area = captureArea();
  std::optional<X11Area> before;
  // Worked out before the image and position are replaced below, as the old outline cannot be
  // recovered afterwards.
  if (cursorImage_ && pointer_) {
    before = cursorImage_->areaAt(pointer_->x, pointer_->y);
  }
  bool imageChanged = false;
  std::optional<X11Point> position;
  if (shapeChanged || !cursorImage_) {
    auto snapshot = cursor_->snapshot();
    if (!snapshot) {
      return false;
    }
    // An equal serial means the same cursor image, so a shape event without a real change causes
    // no redraw.
    imageChanged = !cursorImage_ || cursorImage_->serial != snapshot->image.serial;
    cursorImage_ = std::move(snapshot->image);
    position = snapshot->position;
  } else {
    position = cursor_->position();
  }
  const bool moved = position != pointer_;
  pointer_ = position;
  if (!moved && !imageChanged) {
    return false;
  }
  std::optional<X11Area> after;
  if (pointer_) {
    after = cursorImage_->areaAt(pointer_->x, pointer_->y);
  }
  return (before && before->intersects(area)) || (after && after->intersects(area));
}

PixelBufferRef ScreenGrabber::grab(std::optional<X11Error>* error) {
  const X11Area area = captureArea();
  // Sized for the whole monitor even with a crop, so changing the crop needs no new size here; the
  // crop only narrows the area grabbed below.
  X11ShmImage* image = pictures_->acquire(monitor_.width, monitor_.height);
  std::optional<X11Error> failure;
  if (image == nullptr) {
    failure = X11Error{};
    failure->code = 11;  // BadAlloc: no segment could be made
  } else {
    // The X protocol carries positions as signed and sizes as unsigned 16-bit numbers.
    failure = image->grab(connection_->root(), static_cast<std::int16_t>(area.x), static_cast<std::int16_t>(area.y),
                          static_cast<std::uint16_t>(area.width), static_cast<std::uint16_t>(area.height));
  }
  if (failure) {
    if (error) {
      *error = failure;
    }
    // Keeps the picture marked as out of date, so the next poll() reports a change even if nothing
    // new is drawn.
    dirty_ = true;
    return nullptr;
  }
  // The X server leaves the pointer out of images read from the root window, so it is drawn in
  // here; the area's origin turns its root position into one within the picture.
  if (cursorImage_ && pointer_) {
    X11Cursor::draw(*cursorImage_, *pointer_, image->data(), image->stride(), image->width(), image->height(), area.x,
                    area.y);
  }
  dirty_ = false;
  return pictures_->picture(*image);
}

}  // namespace zelvo

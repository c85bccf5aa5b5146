#include "app/host/power/idle_clock_x11.h"

#include <xcb/screensaver.h>

#include "app/session/x11/x11_connection.h"

namespace zelvo {

IdleClockX11::IdleClockX11(std::string xDisplay) : xDisplay_(std::move(xDisplay)) {}

IdleClockX11::~IdleClockX11() = default;

std::optional<std::chrono::milliseconds> IdleClockX11::sinceLastLocalInput() {
  if (!connection_ || connection_->isBroken()) {
    connection_ = X11Connection::open(xDisplay_);
    if (!connection_) {
      return std::nullopt;
    }
  }
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_->get(), &xcb_screensaver_id);
  if (extension == nullptr || extension->present == 0) {
    return std::nullopt;
  }
  const auto info = connection_->reply(xcb_screensaver_query_info_reply,
                                       xcb_screensaver_query_info(connection_->get(), connection_->root()));
  if (!info) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(info->ms_since_user_input);
}

}  // namespace zelvo

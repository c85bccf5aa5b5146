#include "app/host/display/display_service_randr.h"

#include "app/session/x11/x11_connection.h"
#include "app/session/x11/x11_display_watcher.h"
#include "app/session/x11/x11_monitors.h"
#include "core/protocol/diag.h"

namespace zelvo {

struct DisplayServiceRandr::Liveness {
  DisplayServiceRandr* service = nullptr;
};

DisplayServiceRandr::DisplayServiceRandr(std::shared_ptr<MainScheduler> main, std::string xDisplay)
    : main_(std::move(main)), xDisplay_(std::move(xDisplay)), liveness_(std::make_shared<Liveness>(Liveness{this})) {
  std::weak_ptr<Liveness> weak = liveness_;
  std::string failure;
  watcher_ = X11DisplayWatcher::start(
      xDisplay_,
      [main = main_, weak](const std::vector<X11Monitor>&) {
        // The list is read again on the main thread when it is asked for.
        main->post([weak] {
          const auto alive = weak.lock();
          if (!alive) {
            return;
          }
          if (auto callback = alive->service->onChanged) {
            callback();
          }
        });
      },
      &failure);
  if (!watcher_) {
    Diag::log("display changes not watched: " + failure);
  }
}

DisplayServiceRandr::~DisplayServiceRandr() {
  // The watcher's thread stops first, then nothing posted can reach us.
  watcher_.reset();
  liveness_.reset();
}

X11Connection* DisplayServiceRandr::connection() {
  if (!connection_ || connection_->isBroken()) {
    connection_ = X11Connection::open(xDisplay_);
  }
  return connection_.get();
}

std::optional<std::vector<DisplayInfo>> DisplayServiceRandr::displays() {
  auto* x = connection();
  if (x == nullptr) {
    return std::nullopt;
  }
  const auto monitors = queryShareableMonitors(*x);
  if (!monitors) {
    return std::nullopt;
  }
  return displayInfos(*monitors);
}

std::uint32_t DisplayServiceRandr::mainDisplayID() {
  auto* x = connection();
  if (x == nullptr) {
    return 0;
  }
  const auto monitors = queryShareableMonitors(*x);
  if (!monitors) {
    return 0;
  }
  return mainDisplayId(*monitors).value_or(0);
}

}  // namespace zelvo
